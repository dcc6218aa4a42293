// Socks5TLSConn: the length-framed transport that carries the TLS byte stream
// inside the gateway's SOCKS5 proxy. Every packet, both ways, is
//   0x01, state, length (2 bytes, big-endian), payload
// and the state byte tells the proxy which phase the link is in.
//
// It is an asio stream (async_read_some / async_write_some, executor, lowest
// layer), so asio::ssl::stream<Socks5TLSConn> runs TLS over it. It owns the
// TCP connection. Like any asio stream, one read and one write may be
// outstanding at a time, both started on the socket's executor (a strand).
//
// Reads: a zero-size read completes at once without touching the socket
// (ssl::stream issues them on purpose); a read never delivers bytes of two
// packets; an empty packet is skipped rather than reported as a 0-byte read,
// which asio would take as the end of a stream.
// Writes: one packet per write of at most 65535 bytes (a longer buffer is
// written in part, as async_write_some allows).
#pragma once

#include <array>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orvane::connector::socks {

namespace asio = boost::asio;
using boost::system::error_code;

enum class Socks5TLSState : std::uint8_t {
  Handshake = 1,    // the TLS handshake
  Negotiation = 2,  // the options negotiation inside TLS
  Connected = 3,    // CONNECT, its reply and all later data
};

// Framing failures. Their texts are the fixed part of the message; the cause
// of a failed read is kept by the connection (Socks5TLSConn::LastReadError).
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

class Socks5TLSConn {
 public:
  using executor_type = asio::ip::tcp::socket::executor_type;
  using lowest_layer_type = asio::ip::tcp::socket::lowest_layer_type;

  explicit Socks5TLSConn(asio::ip::tcp::socket socket);

  executor_type get_executor() { return socket_.get_executor(); }
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }
  asio::ip::tcp::socket& Socket() { return socket_; }

  // The state byte of later writes.
  void SetState(Socks5TLSState state) { state_ = state; }
  Socks5TLSState State() const { return state_; }

  // While set, a read that would need the next packet's header fails at once
  // with asio::error::timed_out instead of waiting, as a read deadline in the
  // past would; bytes already buffered are still delivered. A time-out leaves
  // the connection (and TLS above it) usable.
  void SetReadDeadlineNow(bool now) { deadline_now_ = now; }

  // The full text of the latest failed read: the fixed text, ": " and the
  // cause's text for the two read failures.
  const std::string& LastReadError() const { return last_read_error_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(error_code, std::size_t)>(
        ReadOp<MutableBuffers>{this, buffers}, token, socket_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(error_code, std::size_t)>(
        WriteOp<ConstBuffers>{this, buffers}, token, socket_);
  }

 private:
  // Copies from the buffered packet; marks it used up at its end.
  template <class MutableBuffers>
  std::size_t Deliver(const MutableBuffers& buffers) {
    std::size_t n =
        asio::buffer_copy(buffers, asio::buffer(packet_.get() + offset_, length_ - offset_));
    offset_ += n;
    if (static_cast<std::size_t>(offset_) == length_) offset_ = -1;
    return n;
  }
  // Checks a header just read; on success the packet's length is set.
  error_code TakeHeader();
  // Maps a failed socket read (after `got` bytes) to what the caller sees,
  // keeping its text.
  error_code ReadFailed(FramingError kind, const error_code& cause, std::size_t got);

  template <class MutableBuffers>
  struct ReadOp {
    Socks5TLSConn* conn;
    MutableBuffers buffers;
    enum { kStart, kHeader, kPayload, kDeliver, kTimedOut } step = kStart;

    template <class Self>
    void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
      Socks5TLSConn& c = *conn;
      switch (step) {
        case kStart:
          // Completing later, never inside the initiating call.
          if (asio::buffer_size(buffers) == 0 || c.offset_ >= 0) {
            step = kDeliver;
            return asio::post(c.socket_.get_executor(), std::move(self));
          }
          return ReadHeader(self);
        case kHeader:
          if (ec) return self.complete(c.ReadFailed(FramingError::HeaderRead, ec, n), 0);
          if (auto bad = c.TakeHeader()) return self.complete(bad, 0);
          if (c.length_ == 0) return ReadHeader(self);  // nothing to deliver: next packet
          step = kPayload;
          return asio::async_read(c.socket_, asio::buffer(c.packet_.get(), c.length_),
                                  std::move(self));
        case kPayload:
          if (ec) return self.complete(c.ReadFailed(FramingError::DataRead, ec, n), 0);
          c.offset_ = 0;
          return self.complete({}, c.Deliver(buffers));
        case kDeliver:
          return self.complete({}, c.offset_ >= 0 ? c.Deliver(buffers) : 0);
        case kTimedOut:
          return self.complete(asio::error::timed_out, 0);
      }
    }

    template <class Self>
    void ReadHeader(Self& self) {
      Socks5TLSConn& c = *conn;
      if (c.deadline_now_) {
        step = kTimedOut;
        return asio::post(c.socket_.get_executor(), std::move(self));
      }
      step = kHeader;
      asio::async_read(c.socket_, asio::buffer(c.header_), std::move(self));
    }
  };

  template <class ConstBuffers>
  struct WriteOp {
    Socks5TLSConn* conn;
    ConstBuffers buffers;
    std::size_t payload = 0;
    bool started = false;

    template <class Self>
    void operator()(Self& self, error_code ec = {}, std::size_t = 0) {
      Socks5TLSConn& c = *conn;
      if (started) return self.complete(ec, ec ? 0 : payload);
      started = true;
      payload = std::min(asio::buffer_size(buffers), kMaxPacket);
      if (payload == 0) return asio::post(c.socket_.get_executor(), std::move(self));
      // Header and payload leave in one gather write: the same bytes as two
      // writes, with one system call.
      std::size_t at = 1;
      std::size_t left = payload;
      for (auto it = asio::buffer_sequence_begin(buffers);
           it != asio::buffer_sequence_end(buffers) && left > 0 && at < c.write_buffers_.size();
           ++it) {
        asio::const_buffer piece(*it);
        std::size_t take = std::min(piece.size(), left);
        if (take == 0) continue;
        c.write_buffers_[at++] = asio::buffer(piece.data(), take);
        left -= take;
      }
      payload -= left;  // a sequence with more pieces than we gather is written in part
      c.write_header_ = {0x01, static_cast<std::uint8_t>(c.state_),
                         static_cast<std::uint8_t>(payload >> 8),
                         static_cast<std::uint8_t>(payload & 0xFF)};
      c.write_buffers_[0] = asio::buffer(c.write_header_);
      asio::async_write(c.socket_, std::span<const asio::const_buffer>(c.write_buffers_.data(), at),
                        std::move(self));
    }
  };

  asio::ip::tcp::socket socket_;
  Socks5TLSState state_ = Socks5TLSState::Handshake;
  std::array<std::uint8_t, 4> header_{};
  std::unique_ptr<std::uint8_t[]> packet_;  // allocated once, reused for every packet
  std::size_t length_ = 0;
  std::ptrdiff_t offset_ = -1;  // -1: no packet buffered
  bool deadline_now_ = false;
  std::string last_read_error_;
  // Outgoing header and gather list: they must stay put while a write is
  // pending, and only one write is.
  std::array<std::uint8_t, 4> write_header_{};
  std::array<asio::const_buffer, 8> write_buffers_{};
};

}  // namespace orvane::connector::socks
