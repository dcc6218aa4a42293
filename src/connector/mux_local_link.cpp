/*
 * Opens the local TCP links of multiplex channels. DialLocal splits "host:port", dials within
 * kLocalLinkTimeout and turns off Nagle's delay. Given a TLS context, it also runs a bounded
 * client handshake before wrapping the socket as a platform stream. AcceptTls runs the bounded
 * server handshake on a socket an active channel accepted. On a failed handshake, both report the
 * peer-verification text when there is one, else the error message.
 */
#include "connector/mux_local_link.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "autosocket/dial.h"
#include "connector/host_port.h"
#include "crypto/brainpool/tls_context.h"
#include "platform/stream/tls_stream.h"

namespace orvane::connector {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

asio::awaitable<void> Handshake(ssl::stream<tcp::socket>& tls, ssl::stream_base::handshake_type as,
                                error_code& ec) {
  co_await tls.async_handshake(as, asio::redirect_error(asio::use_awaitable, ec));
}

// Why a handshake failed: the peer check's own text when it refused the peer.
std::string HandshakeError(ssl::stream<tcp::socket>& tls, const error_code& ec) {
  auto refused = crypto::brainpool::PeerVerifyError(tls.native_handle());
  return refused ? refused.Text() : ec.message();
}

}  // namespace

void PrepareLocalSocket(tcp::socket& socket) {
  error_code ignored;
  // A failure to set the option is ignored and the socket is used as it is.
  socket.set_option(tcp::no_delay(true), ignored);
}

asio::awaitable<std::shared_ptr<platform::stream::Stream>> DialLocal(
    asio::any_io_executor strand, std::string address, std::shared_ptr<ssl::context> tls,
    std::string serverName, std::string& error) {
  auto split = SplitHostPort(address);
  // A malformed address fails before any socket is created.
  if (!split) {
    error = "malformed address " + address;
    co_return nullptr;
  }
  error_code ec;
  auto socket =
      co_await autosocket::DialTcp(strand, split->host, split->port, kLocalLinkTimeout, ec);
  if (ec) {
    error = ec.message();
    co_return nullptr;
  }
  PrepareLocalSocket(socket);
  if (!tls) co_return platform::stream::FromTcp(std::make_shared<tcp::socket>(std::move(socket)));

  auto stream = std::make_shared<ssl::stream<tcp::socket>>(std::move(socket), *tls);
  error_code notIp;
  // SNI is sent only for a non-empty name that does not parse as an IP address, since SNI carries
  // host names only.
  asio::ip::make_address(serverName, notIp);
  if (notIp && !serverName.empty()) {
    SSL_set_tlsext_host_name(stream->native_handle(), serverName.c_str());
  }
  error_code opEc;
  // The handshake reports its own result into opEc; WithTimeout bounds it by kLocalLinkTimeout and
  // leaves the outcome to check in ec.
  co_await autosocket::WithTimeout(Handshake(*stream, ssl::stream_base::client, opEc), opEc,
                                   kLocalLinkTimeout, ec);
  if (ec) {
    error = HandshakeError(*stream, ec);
    co_return nullptr;
  }
  co_return platform::stream::FromTls(stream);
}

asio::awaitable<std::string> AcceptTls(ssl::stream<tcp::socket>& tls) {
  error_code opEc;
  error_code ec;
  co_await autosocket::WithTimeout(Handshake(tls, ssl::stream_base::server, opEc), opEc,
                                   kLocalLinkTimeout, ec);
  co_return ec ? HandshakeError(tls, ec) : std::string();
}

}  // namespace orvane::connector
