#include "platform/stream/stream.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <utility>

namespace orvane::platform::stream {
namespace {

class TcpStream final : public Stream {
 public:
  explicit TcpStream(std::shared_ptr<asio::ip::tcp::socket> socket) : socket_(std::move(socket)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    ec = {};
    co_return co_await socket_->async_read_some(buffer,
                                                asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> Write(asio::const_buffer buffer, error_code& ec) override {
    ec = {};
    co_await asio::async_write(*socket_, buffer, asio::redirect_error(asio::use_awaitable, ec));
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
};

}  // namespace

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
