#include "platform/stream/stream.h"

#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

namespace orvane::platform::stream {
namespace {

class TcpStream final : public Stream {
 public:
  explicit TcpStream(std::shared_ptr<asio::ip::tcp::socket> socket) : socket_(std::move(socket)) {}

  // Right after a WaitReadable that saw bytes, reads them at once: the wait
  // was this read's trip through the executor.
  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    ec = {};
    if (ended_) {
      ec = asio::error::eof;
      co_return 0;
    }
    if (std::exchange(arrived_, false)) {
      if (auto n = ReceiveNow(*socket_, buffer, ec)) co_return *n;
    }
    co_return co_await socket_->async_read_some(buffer,
                                                asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> WaitReadable(error_code& ec) override {
    ec = {};
    arrived_ = true;
    if (ReadableNow(*socket_)) co_return;
    arrived_ = false;
    co_await stream::WaitReadable(*socket_, ec);
    arrived_ = !ec;
    // asio would not read the end again (see WaitReadable): ReadSome tells it.
    if (ec == asio::error::eof) {
      ended_ = true;
      ec = {};
    }
  }

  asio::awaitable<std::size_t> WaitWritable(error_code& ec) override {
    co_return co_await room_.Wait(*socket_, ec);
  }

  asio::awaitable<void> Write(asio::const_buffer buffer, error_code& ec) override {
    co_await WriteAll(*socket_, buffer, ec);
    if (ec) {
      room_.Forget();
    } else {
      room_.Took(buffer.size());
    }
  }

  void Close() override {
    asio::post(socket_->get_executor(), [socket = socket_] {
      error_code ignored;
      socket->shutdown(asio::socket_base::shutdown_both, ignored);
      socket->close(ignored);
    });
  }

  asio::any_io_executor Executor() override { return socket_->get_executor(); }

 private:
  std::shared_ptr<asio::ip::tcp::socket> socket_;
  bool ended_ = false;
  bool arrived_ = false;  // the last WaitReadable saw bytes
  SendRoom room_;
};

}  // namespace

asio::awaitable<void> WaitReadable(asio::ip::tcp::socket& socket, error_code& ec) {
  ec = {};
  // A one-byte peek is a speculative operation: it tries the socket before
  // it waits, unlike a readiness wait.
  std::uint8_t peek = 0;
  co_await socket.async_receive(asio::buffer(&peek, 1), asio::socket_base::message_peek,
                                asio::redirect_error(asio::use_awaitable, ec));
}

bool ReadableNow(asio::ip::tcp::socket& socket) {
  std::uint8_t peek = 0;
  ssize_t n;
  do {
    n = ::recv(socket.native_handle(), &peek, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

namespace {

// The send buffer's free room and whether the kernel counts the socket as
// writable (free room at least half of what is queued); nullopt where it
// does not say.
struct SendSpace {
  std::size_t room;
  bool writable;
};
std::optional<SendSpace> SendSpaceOf(asio::ip::tcp::socket& socket) {
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t size = sizeof memory;
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_MEMINFO, memory, &size) != 0 ||
      size < sizeof memory) {
    return std::nullopt;
  }
  const std::size_t limit = memory[SK_MEMINFO_SNDBUF];
  const std::size_t queued = memory[SK_MEMINFO_WMEM_QUEUED];
  const std::size_t room = limit > queued ? limit - queued : 0;
  return SendSpace{room, room > 0 && room >= queued / 2};
}

// Payload bytes that `room` of send buffer holds: the kernel counts each
// packet's bookkeeping too.
std::size_t PayloadOf(std::size_t room) { return std::max<std::size_t>(1, room - room / 16); }

}  // namespace

asio::awaitable<std::size_t> SendRoom::Wait(asio::ip::tcp::socket& socket, error_code& ec) {
  ec = {};
  if (known_ >= kEnough) co_return known_;
  known_ = 0;
  // A closed socket (no descriptor) is left to the write, which reports it.
  if (!socket.is_open()) co_return Stream::kUnknownRoom;
  auto space = SendSpaceOf(socket);
  if (space && !space->writable) {
    co_await socket.async_wait(asio::socket_base::wait_write,
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Stream::kUnknownRoom;
    space = SendSpaceOf(socket);
  }
  if (!space) co_return Stream::kUnknownRoom;
  known_ = PayloadOf(space->room);
  co_return known_;
}

std::optional<std::size_t> ReceiveNow(asio::ip::tcp::socket& socket, asio::mutable_buffer buffer,
                                      error_code& ec) {
  ec = {};
  ssize_t n;
  do {
    n = ::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<std::size_t>(n);
  if (n == 0) {
    if (buffer.size() > 0) ec = asio::error::eof;
    return 0;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
  ec = error_code(errno, asio::error::get_system_category());
  return 0;
}

asio::awaitable<void> WriteAll(asio::ip::tcp::socket& socket, asio::const_buffer buffer,
                               error_code& ec) {
  ec = {};
  ssize_t n;
  do {
    n = ::send(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) {
    buffer += static_cast<std::size_t>(n);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
    ec = error_code(errno, asio::error::get_system_category());
  }
  if (ec || buffer.size() == 0) co_return;
  co_await asio::async_write(socket, buffer, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> ReadFull(Stream& stream, asio::mutable_buffer buffer, error_code& ec) {
  ec = {};
  while (buffer.size() > 0) {
    std::size_t n = co_await stream.ReadSome(buffer, ec);
    if (ec) co_return;
    buffer += n;
  }
}

std::shared_ptr<Stream> FromTcp(std::shared_ptr<asio::ip::tcp::socket> socket) {
  return std::make_shared<TcpStream>(std::move(socket));
}

}  // namespace orvane::platform::stream
