// A duplex byte stream behind one small interface, so that the handlers that
// carry application bytes (plain forwarding, the multiplex session) run the
// same over a TCP socket, a direct TLS link or TLS inside the gateway's proxy.
//
// Rules every implementation keeps and every caller may rely on:
// - At most one ReadSome and one Write are outstanding at a time, and both are
//   started from coroutines running on Executor() (one strand), which is what
//   a full-duplex relay over one TLS object needs.
// - Failures come back in `ec`. A pending operation ends promptly with
//   asio::error::operation_aborted when the calling coroutine's cancellation
//   slot receives a terminal cancellation; the cancelled coroutine then throws
//   operation_aborted at its next co_await (asio's default), so it cannot wait
//   again by mistake: catch it at the subsystem's edge.
// - ReadSome delivers at least one byte unless it fails; the end of the
//   stream is asio::error::eof (ssl::error::stream_truncated for a TLS peer
//   that closed TCP without close_notify).
// - Close may be called from any thread, any number of times; it posts to
//   Executor() and makes pending and later operations fail.
// - Adapters hold what they wrap by shared_ptr: a caller keeps the Stream's
//   shared_ptr alive in every task that uses it, so nothing is destroyed with
//   an operation pending.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace orvane::platform::stream {

namespace asio = boost::asio;
using boost::system::error_code;

class Stream {
 public:
  static constexpr std::size_t kUnknownRoom = std::numeric_limits<std::size_t>::max();

  virtual ~Stream() = default;

  // Reads some bytes (at least one) into `buffer`.
  virtual asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) = 0;
  // Waits until a ReadSome would not wait: bytes came, or the end of the
  // stream or a failure, which the ReadSome then reports. A caller that waits
  // here first needs no buffer while the stream is idle. Fails only where the
  // wait itself does (cancelled, closed). A stream that cannot tell returns
  // at once.
  virtual asio::awaitable<void> WaitReadable(error_code& ec) {
    ec = {};
    co_return;
  }
  // Waits until a Write would start without waiting (the stream takes bytes
  // now, or it failed, which the Write then reports) and gives about how many
  // bytes it would take then without waiting: at least 1, kUnknownRoom where
  // the stream cannot tell. A caller that waits here first and writes no more
  // than that holds no bytes for a far end that is slow to take them. Fails
  // only where the wait itself does (cancelled, closed). A stream that cannot
  // tell returns at once.
  virtual asio::awaitable<std::size_t> WaitWritable(error_code& ec) {
    ec = {};
    co_return kUnknownRoom;
  }
  // Writes all of `buffer`.
  virtual asio::awaitable<void> Write(asio::const_buffer buffer, error_code& ec) = 0;
  // The largest write that suits the stream, for a copy that chooses its
  // pieces: none by default. A stream that sends within a window of its own
  // names less, so that a piece does not leave in pieces.
  virtual std::size_t MaxWrite() const { return std::numeric_limits<std::size_t>::max(); }
  // Ends the stream without waiting; safe from any thread.
  virtual void Close() = 0;
  virtual asio::any_io_executor Executor() = 0;

  // The text of an error this stream returned. A stream whose errors carry
  // detail that an error_code cannot hold (the cause of a framing failure)
  // gives it here.
  virtual std::string ErrorText(const error_code& ec) const { return ec.message(); }
};

// Reads exactly buffer.size() bytes (ReadSome until full or failed).
asio::awaitable<void> ReadFull(Stream& stream, asio::mutable_buffer buffer, error_code& ec);

// Waits until `socket` has a byte to read (without taking it) or its end
// (asio::error::eof) or failure, so that no readiness edge is missed on a
// context run by several threads. After the end, asio waits for a new
// readiness edge before it reads the socket again (the receive of nothing
// counts as exhausting it), which never comes: a caller then reads the end
// itself or with a plain recv.
asio::awaitable<void> WaitReadable(asio::ip::tcp::socket& socket, error_code& ec);
// Whether a read of `socket` would not wait now (one non-blocking peek: far
// cheaper than an asynchronous wait that would complete at once).
bool ReadableNow(asio::ip::tcp::socket& socket);
// One non-blocking receive into `buffer`, without a trip through the
// executor: the bytes read, or 0 with asio::error::eof at the end or with
// the failure in `ec`; nullopt when nothing has arrived.
std::optional<std::size_t> ReceiveNow(asio::ip::tcp::socket& socket, asio::mutable_buffer buffer,
                                      error_code& ec);

// The room of a socket's send buffer, for the socket's one writer. Wait
// waits until the socket takes bytes as the kernel sees it (a third of its
// send buffer free, or failed, or closed), then gives about how many payload
// bytes it takes without waiting: at least 1, Stream::kUnknownRoom where the
// kernel does not say. The room is read from the socket's memory figures
// (SO_MEMINFO) only once what is known to be left since the last look runs
// below a relay's largest piece: while nobody else writes, it only grows.
// The wait is asio's readiness wait, which re-arms the descriptor before it
// waits and so misses no edge.
class SendRoom {
 public:
  asio::awaitable<std::size_t> Wait(asio::ip::tcp::socket& socket, error_code& ec);
  // `n` bytes went to the socket.
  void Took(std::size_t n) { known_ = n < known_ ? known_ - n : 0; }
  // The next Wait looks again (another connection, a failed write).
  void Forget() { known_ = 0; }

 private:
  static constexpr std::size_t kEnough = 128 * 1024;
  std::size_t known_ = 0;
};

// Writes all of `buffer` to `socket`: what the socket takes at once with one
// non-blocking send, the rest (if any) with asio's asynchronous write. A
// relay's piece then mostly leaves without a trip through the executor's
// queue and the reactor (a copy gives the other tasks of its thread their
// turn once per piece, before it takes the piece).
asio::awaitable<void> WriteAll(asio::ip::tcp::socket& socket, asio::const_buffer buffer,
                               error_code& ec);

// A Stream over a connected TCP socket. Close shuts the socket down both ways
// and closes it. The socket's executor must be the strand its users run on,
// since Close posts there.
std::shared_ptr<Stream> FromTcp(std::shared_ptr<asio::ip::tcp::socket> socket);

// FromTls (asio's TLS stream over any transport) is in
// "platform/stream/tls_stream.h"; SocketTls (TLS driven on the socket, with
// or without a framing) in "platform/stream/socket_tls.h".

}  // namespace orvane::platform::stream
