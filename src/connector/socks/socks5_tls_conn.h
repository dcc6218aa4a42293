// Socks5TLSConn: the length framing that carries the TLS byte stream inside
// the gateway's SOCKS5 proxy. Every packet, both ways, is
//   0x01, state, length (2 bytes, big-endian), payload
// and the state byte tells the proxy which phase the link is in.
//
// It is the framing of a platform::stream::SocketTls: the TLS connection's
// BIO reads the packets' payloads straight into OpenSSL and writes each
// record as one packet of at most 65535 bytes (a handshake flight as one
// packet). The state byte of the state set last goes into every packet
// written after. A read never delivers bytes of two packets and skips empty
// packets.
#pragma once

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/stream/tls_wire.h"

namespace orvane::connector::socks {

using boost::system::error_code;

enum class Socks5TLSState : std::uint8_t {
  Handshake = 1,    // the TLS handshake
  Negotiation = 2,  // the options negotiation inside TLS
  Connected = 3,    // CONNECT, its reply and all later data
};

// Framing failures. Their texts are the fixed part of the message; the cause
// of a failed read is kept by the framing (Socks5TLSConn::LastReadError).
enum class FramingError {
  HeaderRead = 1,  // "Socks5TLSConn: failed to read the header for a framed packet"
  BadHeader = 2,   // "Socks5TLSConn: the read header is no valid"
  DataRead = 3,    // "Socks5TLSConn: failed to read the data for a framed packet"
};
}  // namespace orvane::connector::socks

template <>
struct boost::system::is_error_code_enum<orvane::connector::socks::FramingError> : std::true_type {
};

namespace orvane::connector::socks {

const boost::system::error_category& FramingCategory();
error_code make_error_code(FramingError e);

inline constexpr std::size_t kMaxPacket = 0xFFFF;

class Socks5TLSConn final : public platform::stream::Framing {
 public:
  // The state byte of later writes.
  void SetState(Socks5TLSState state) { state_ = state; }
  Socks5TLSState State() const { return state_; }

  // While set, a read that would need the next packet's header fails at once
  // with asio's timed_out instead of waiting, as a read deadline in the past
  // would; bytes of a packet begun are still delivered. A time-out leaves the
  // connection (and TLS above it) usable.
  void SetReadDeadlineNow(bool now) { deadline_now_ = now; }

  // The full text of the latest failed read: the fixed text, ": " and the
  // cause's text for the two read failures.
  const std::string& LastReadError() const { return last_read_error_; }

  std::size_t HeaderSize() const override { return 4; }
  std::size_t MaxPayload() const override { return kMaxPacket; }
  void WriteHeader(std::size_t payload, std::uint8_t* out) const override;
  error_code ReadHeader(const std::uint8_t* header, std::size_t& payload) override;
  error_code ReadFailed(bool inPayload, const error_code& cause) override;
  bool MayWaitForPacket() const override { return !deadline_now_; }
  // Framing failures with their cause.
  std::string ErrorText(const error_code& ec) const override;

 private:
  Socks5TLSState state_ = Socks5TLSState::Handshake;
  bool deadline_now_ = false;
  std::string last_read_error_;
};

}  // namespace orvane::connector::socks
