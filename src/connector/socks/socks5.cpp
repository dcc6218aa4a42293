/*
 * Implements the SOCKS5 client steps of the gateway link over any Stream: the greeting offering
 * method 6, the one-byte options exchange, and the CONNECT request with its reply. ConnectRequest
 * builds the request bytes, and Socks5Connect writes them and then parses the reply's version,
 * status, reserved byte and bound address. Every failure becomes an Error whose text names the
 * step; I/O failures also carry the stream's own wording of the error code through WithCause. The
 * steps share no state, and the caller runs them in order on one connection.
 */
#include "connector/socks/socks5.h"

#include <array>
#include <boost/asio/ip/address.hpp>

namespace orvane::connector::socks {
namespace {

using platform::stream::error_code;
using platform::stream::Stream;

// Lets the stream word the error code, so a framing failure reaches the text with the cause the
// framing kept, not only the code's fixed message.
Error WithCause(const std::string& text, const Stream& conn, const error_code& ec) {
  return Error::New(text + ": " + conn.ErrorText(ec));
}

}  // namespace

std::string ReplyText(Reply code) {
  switch (code) {
    case Reply::Succeeded:
      return "succeeded";
    case Reply::GeneralFailure:
      return "general SOCKS server failure";
    case Reply::NotAllowed:
      return "connection not allowed by ruleset";
    case Reply::NetworkUnreachable:
      return "network unreachable";
    case Reply::HostUnreachable:
      return "host unreachable";
    case Reply::ConnectionRefused:
      return "connection refused";
    case Reply::TtlExpired:
      return "TTL expired";
    case Reply::CommandNotSupported:
      return "command not supported";
    case Reply::AddressTypeNotSupported:
      return "address type not supported";
  }
  // Reached for any byte outside the enumerators, since the reply byte is cast straight from the
  // wire; for example 9 gives "unknown code: 9".
  return "unknown code: " + std::to_string(static_cast<unsigned>(code));
}

asio::awaitable<Error> Socks5Greeting(Stream& conn, platform::log::Logger) {
  static constexpr std::array<std::uint8_t, 3> kGreeting = {0x05, 0x01, 0x06};
  error_code ec;
  co_await conn.Write(asio::buffer(kGreeting), ec);
  if (ec) co_return WithCause("failed to write greeting to SOCKS5 proxy", conn, ec);
  std::array<std::uint8_t, 2> answer{};
  // Both answer bytes are needed: the version, which must be 5, and the accepted method, which
  // must be 6.
  co_await platform::stream::ReadFull(conn, asio::buffer(answer), ec);
  if (ec) co_return WithCause("failed to read greeting from SOCKS5 proxy", conn, ec);
  if (answer[0] != 0x05) {
    co_return Error::New("the SOCKS5 proxy has unexpected version: " + std::to_string(answer[0]));
  }
  if (answer[1] != 0x06) {
    co_return Error::New("the SOCKS5 proxy unsupported auth method: " + std::to_string(answer[1]));
  }
  co_return Error();
}

asio::awaitable<Error> Socks5Negotiation(Stream& conn, platform::log::Logger) {
  static constexpr std::array<std::uint8_t, 1> kNoOptions = {0x00};
  error_code ec;
  co_await conn.Write(asio::buffer(kNoOptions), ec);
  if (ec) co_return WithCause("failed to write NEGOTIATION to SOCKS5 proxy", conn, ec);
  std::array<std::uint8_t, 1> answer{};
  co_await platform::stream::ReadFull(conn, asio::buffer(answer), ec);
  if (ec) co_return WithCause("failed to read NEGOTIATION from SOCKS5 proxy", conn, ec);
  // The answer is a single byte, and any value but zero is rejected with that value in the text.
  if (answer[0] != 0x00) {
    co_return Error::New("unsupported TLS options len: " + std::to_string(answer[0]));
  }
  co_return Error();
}

Result<std::vector<std::uint8_t>> ConnectRequest(const std::string& host, int port, bool fqdn_only,
                                                 const platform::log::Logger& log) {
  std::vector<std::uint8_t> request = {0x05, 0x01, 0x00};
  error_code parse_error;
  // With fqdn_only the host is never parsed; otherwise a failed parse leaves parse_error set, and
  // the host falls through to the name branch below.
  auto address = fqdn_only ? asio::ip::address() : asio::ip::make_address(host, parse_error);
  if (!fqdn_only && !parse_error && address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (!fqdn_only && !parse_error && address.is_v4()) {
    log.Debug("Will use AddrTypeIPv4 for the connect");
    request.push_back(0x01);
    auto bytes = address.to_v4().to_bytes();
    request.insert(request.end(), bytes.begin(), bytes.end());
  } else if (!fqdn_only && !parse_error) {
    log.Debug("Will use AddrTypeIPv6 for the connect");
    request.push_back(0x04);
    auto bytes = address.to_v6().to_bytes();
    request.insert(request.end(), bytes.begin(), bytes.end());
  } else {
    log.Debug("Will use AddrTypeFQDN for the connect");
    // The name's length travels in one byte, so 255 bytes is the longest name the request can
    // carry.
    if (host.size() > 255) {
      return Error::New("SOCKS5 destination host name too long: " + host);
    }
    request.push_back(0x03);
    request.push_back(static_cast<std::uint8_t>(host.size()));
    request.insert(request.end(), host.begin(), host.end());
  }
  // The port goes out big-endian in two bytes, keeping only the low 16 bits of the int: 8883
  // becomes 0x22 0xB3.
  request.push_back(static_cast<std::uint8_t>((port >> 8) & 0xFF));
  request.push_back(static_cast<std::uint8_t>(port & 0xFF));
  return request;
}

asio::awaitable<Error> Socks5Connect(Stream& conn, std::string host, int port,
                                     platform::log::Logger log, bool fqdn_only) {
  auto request = ConnectRequest(host, port, fqdn_only, log);
  if (!request) co_return request.error();
  error_code ec;
  co_await conn.Write(asio::buffer(*request), ec);
  if (ec) co_return WithCause("failed to write connect request to SOCKS5 proxy", conn, ec);

  // The fixed reply head holds the version, reply code, reserved byte and address type; the type
  // decides how many bytes follow.
  std::array<std::uint8_t, 4> head{};
  co_await platform::stream::ReadFull(conn, asio::buffer(head), ec);
  if (ec) co_return WithCause("failed to read connect reply from SOCKS5 proxy", conn, ec);
  if (head[0] != 0x05) {
    co_return Error::New("the SOCKS5 proxy has unexpected version: " + std::to_string(head[0]));
  }
  if (head[1] != 0x00)
    co_return Error::New("SOCKS5 proxy failed to connect: " +
                         ReplyText(static_cast<Reply>(head[1])));
  if (head[2] != 0x00) co_return Error::New("SOCKS5 non-zero reserved field");

  std::size_t address_length = 0;
  switch (head[3]) {
    case 0x01:
      address_length = 4;
      break;
    case 0x04:
      address_length = 16;
      break;
    // A name in the reply is preceded by its own length byte, which is read here before the rest.
    case 0x03: {
      std::array<std::uint8_t, 1> name_length{};
      co_await platform::stream::ReadFull(conn, asio::buffer(name_length), ec);
      if (ec) co_return WithCause("SOCKS5 failed to read the address", conn, ec);
      address_length = name_length[0];
      break;
    }
    default:
      co_return Error::New("SOCKS5 unknown address type: " + std::to_string(head[3]));
  }

  // Two bytes for the bound port follow the address, so an IPv4 reply needs 6 more bytes, an IPv6
  // reply 18, and a 12-byte name 14.
  std::size_t length = address_length + 2;
  log.Debug("Need to read dat for the connected address", {{"len", length}});
  std::vector<std::uint8_t> bound(length);
  co_await platform::stream::ReadFull(conn, asio::buffer(bound), ec);
  if (ec) co_return WithCause("SOCKS5 failed to read the address", conn, ec);

  std::string dst_name;
  std::string dst_ip;
  if (head[3] == 0x03) {
    dst_name.assign(bound.begin(), bound.begin() + address_length);
  } else if (head[3] == 0x01) {
    asio::ip::address_v4::bytes_type bytes;
    std::copy_n(bound.begin(), 4, bytes.begin());
    dst_ip = asio::ip::address_v4(bytes).to_string();
  } else {
    asio::ip::address_v6::bytes_type bytes;
    std::copy_n(bound.begin(), 16, bytes.begin());
    dst_ip = asio::ip::address_v6(bytes).to_string();
  }
  // The port sits right after the address in big-endian order; the bound address and port are only
  // logged.
  int bound_port = bound[address_length] << 8 | bound[address_length + 1];
  log.Info("SOCKS5 connection response", {{"dstName", dst_name},
                                          {"dstIP", dst_ip},
                                          {"dstPort", bound_port},
                                          {"dstPort2", bound_port}});
  co_return Error();
}

}  // namespace orvane::connector::socks
