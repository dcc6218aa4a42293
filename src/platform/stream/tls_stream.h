// A Stream over an established TLS connection, for any transport `Next` that
// asio::ssl::stream accepts and whose lowest layer is a TCP socket (a socket
// itself, or a framing layer on one).
//
// Close closes the TCP socket underneath without a close_notify: a stop must
// not wait for a peer that may never answer. The TCP socket's executor must be
// the strand the TLS connection's users run on, since Close posts there.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <utility>

#include "platform/stream/stream.h"

namespace orvane::platform::stream {

template <class Next>
class TlsStream : public Stream {
 public:
  explicit TlsStream(std::shared_ptr<asio::ssl::stream<Next>> tls) : tls_(std::move(tls)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    ec = {};
    co_return co_await tls_->async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> Write(asio::const_buffer buffer, error_code& ec) override {
    ec = {};
    co_await asio::async_write(*tls_, buffer, asio::redirect_error(asio::use_awaitable, ec));
  }

  void Close() override {
    asio::post(tls_->lowest_layer().get_executor(), [tls = tls_] {
      error_code ignored;
      tls->lowest_layer().shutdown(asio::socket_base::shutdown_both, ignored);
      tls->lowest_layer().close(ignored);
    });
  }

  asio::any_io_executor Executor() override { return tls_->lowest_layer().get_executor(); }

 protected:
  std::shared_ptr<asio::ssl::stream<Next>> tls_;
};

template <class Next>
std::shared_ptr<Stream> FromTls(std::shared_ptr<asio::ssl::stream<Next>> tls) {
  return std::make_shared<TlsStream<Next>>(std::move(tls));
}

}  // namespace orvane::platform::stream
