// The bytes under a TLS connection, moved between its TCP socket and OpenSSL's
// record buffers without waiting and without a buffer of their own: as they
// are (direct TLS), or in the packets of a framing the peer expects around
// them (the gateway's proxy). SocketTls's BIO reads and writes through it; a
// call that would block says so, and SocketTls waits on the socket.
#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::platform::stream {

namespace asio = boost::asio;
using boost::system::error_code;

// A packet framing: each packet is a fixed-size header that gives the length
// of the payload after it.
class Framing {
 public:
  virtual ~Framing() = default;

  virtual std::size_t HeaderSize() const = 0;  // at most TlsWire::kMaxHeader
  virtual std::size_t MaxPayload() const = 0;
  // Writes the header of an outgoing packet of `payload` bytes to `out`.
  virtual void WriteHeader(std::size_t payload, std::uint8_t* out) const = 0;
  // Checks a received header and sets the length of the payload after it; a
  // failure ends the stream.
  virtual error_code ReadHeader(const std::uint8_t* header, std::size_t& payload) = 0;
  // What a read reports whose socket failed with `cause` (asio::error::eof
  // when the peer closed) in a header or in a payload.
  virtual error_code ReadFailed(bool inPayload, const error_code& cause) = 0;
  // When false, a read that needs the next packet fails at once with
  // asio::error::timed_out without touching the socket; a packet begun is
  // still read to its end.
  virtual bool MayWaitForPacket() const = 0;
  // The text of an error this framing returned (others: their message).
  virtual std::string ErrorText(const error_code& ec) const = 0;
};

class TlsWire {
 public:
  static constexpr std::size_t kMaxHeader = 8;
  // A held flight leaves in packets of at most this many payload bytes: one
  // record's worth, as the gateway's proxy has been sent handshakes.
  static constexpr std::size_t kFlightPacket = 17 * 1024;

  struct Result {
    std::size_t bytes = 0;  // payload bytes moved
    // asio::error::would_block: wait for the socket and call again;
    // timed_out: the framing allows no wait; eof: (without framing) the peer
    // closed; anything else ends the stream.
    error_code ec;
  };

  // `socket` outlives the wire; `framing` may be null (bytes as they are).
  TlsWire(asio::ip::tcp::socket& socket, std::unique_ptr<Framing> framing);

  // Reads at most `size` bytes; with a framing never past the end of a packet,
  // and empty packets are skipped.
  Result Read(std::uint8_t* out, std::size_t size);
  // Writes some of `data`; with a framing, a call starts a packet of up to
  // MaxPayload bytes or goes on with the packet begun. After would_block the
  // caller sends PendingWrite() with a wait, reports the count to Sent, and
  // calls Write again with the same bytes, which then counts as written what
  // went out.
  Result Write(const std::uint8_t* data, std::size_t size);
  std::array<asio::const_buffer, 2> PendingWrite() const;
  void Sent(std::size_t n);
  // Set while the caller has more bytes to write at once after the current
  // ones: the kernel then holds them (MSG_MORE) to leave with the next write
  // in one segment, as the same bytes on the wire.
  void MoreFollows(bool more) { moreFollows_ = more; }

  // While held, writes of a framed wire collect into one flight instead of
  // going out record by record; TakeFlight gives its packets' bytes.
  void HoldFlight(bool hold) { holding_ = hold && framing_; }
  std::vector<std::uint8_t> TakeFlight();

  Framing* framing() const { return framing_.get(); }

 private:
  Result Receive(std::uint8_t* out, std::size_t size);
  // Takes `n` bytes sent from header and payload; returns the payload part.
  std::size_t Account(std::size_t n);

  // Asked for its descriptor at every call: after a close it has none, and a
  // number kept from before might name another connection's socket by then.
  asio::ip::tcp::socket& socket_;
  std::unique_ptr<Framing> framing_;
  std::size_t headerSize_ = 0;

  // Reads: the header being received and what is left of the packet's payload.
  std::array<std::uint8_t, kMaxHeader> inHeader_{};
  std::size_t inHeaderGot_ = 0;
  std::size_t inLeft_ = 0;

  // Writes: the header of the packet going out, what of it and of the
  // packet's payload is still to go, and the call a wait is sending for.
  std::array<std::uint8_t, kMaxHeader> outHeader_{};
  std::size_t outHeaderLeft_ = 0;
  std::size_t outLeft_ = 0;
  const std::uint8_t* pendingData_ = nullptr;
  std::size_t pendingSize_ = 0;
  bool waited_ = false;
  std::size_t sentAhead_ = 0;
  bool moreFollows_ = false;

  bool holding_ = false;
  std::vector<std::uint8_t> flight_;
};

}  // namespace orvane::platform::stream
