#include "platform/stream/stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <utility>

namespace orvane::platform::stream {
namespace {

class TcpStream final : public Stream {
 public:
  explicit TcpStream(std::shared_ptr<asio::ip::tcp::socket> socket) : socket_(std::move(socket)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    ec = {};
    if (ended_) {
      ec = asio::error::eof;
      co_return 0;
    }
    co_return co_await socket_->async_read_some(buffer,
                                                asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> WaitReadable(error_code& ec) override {
    ec = {};
    if (ReadableNow(*socket_)) co_return;
    co_await stream::WaitReadable(*socket_, ec);
    // asio would not read the end again (see WaitReadable): ReadSome tells it.
    if (ec == asio::error::eof) {
      ended_ = true;
      ec = {};
    }
  }

  asio::awaitable<void> WaitWritable(error_code& ec) override {
    ec = {};
    if (mayBeFull_) co_await stream::WaitWritable(*socket_, ec);
  }

  asio::awaitable<void> Write(asio::const_buffer buffer, error_code& ec) override {
    mayBeFull_ = co_await WriteAll(*socket_, buffer, ec);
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
  bool mayBeFull_ = false;  // the last write did not go out at once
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

asio::awaitable<void> WaitWritable(asio::ip::tcp::socket& socket, error_code& ec) {
  ec = {};
  pollfd fd{socket.native_handle(), POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&fd, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // A closed socket (no descriptor) is left to the write, which reports it.
  if (fd.fd < 0 || ready != 0) co_return;
  co_await socket.async_wait(asio::socket_base::wait_write,
                             asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<bool> WriteAll(asio::ip::tcp::socket& socket, asio::const_buffer buffer,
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
  if (ec) co_return true;
  if (buffer.size() == 0) co_return false;
  co_await asio::async_write(socket, buffer, asio::redirect_error(asio::use_awaitable, ec));
  co_return true;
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
