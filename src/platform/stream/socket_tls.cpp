#include "platform/stream/socket_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <climits>
#include <stdexcept>

namespace orvane::platform::stream {

// The BIO's view of the connection.
struct SocketTlsIo {
  // Asked for its descriptor at every call: after Close it has none, and a
  // number kept from before might name another connection's socket by then.
  asio::ip::tcp::socket* socket = nullptr;
  bool eof = false;
  int lastErrno = 0;
  // The bytes OpenSSL last offered while the socket was full, and how many of
  // them our wait has sent since.
  const char* pendingWrite = nullptr;
  std::size_t pendingSize = 0;
  std::size_t sentAhead = 0;
  std::uint8_t peek = 0;
};

namespace {

using Io = SocketTlsIo;

int BioWrite(BIO* bio, const char* data, int size) {
  auto& io = *static_cast<Io*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (io.sentAhead > 0) {
    // The retry of the call whose bytes the wait sent: they are written.
    if (data != io.pendingWrite || static_cast<std::size_t>(size) < io.sentAhead) {
      io.lastErrno = EPROTO;  // OpenSSL moved its pending record: never expected
      return -1;
    }
    int taken = static_cast<int>(io.sentAhead);
    io.sentAhead = 0;
    io.pendingWrite = nullptr;
    return taken;
  }
  for (;;) {
    ssize_t n = ::send(io.socket->native_handle(), data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      io.pendingWrite = data;
      io.pendingSize = size;
      BIO_set_retry_write(bio);
    } else {
      io.lastErrno = errno;
    }
    return -1;
  }
}

int BioRead(BIO* bio, char* out, int size) {
  auto& io = *static_cast<Io*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = ::recv(io.socket->native_handle(), out, size, 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      io.eof = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(bio);
    } else {
      io.lastErrno = errno;
    }
    return -1;
  }
}

long BioCtrl(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_EOF:
      return static_cast<Io*>(BIO_get_data(bio))->eof ? 1 : 0;
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is held back
    default:
      return 0;
  }
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvane socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

// The error of a failed OpenSSL call, as asio::ssl::stream reports it.
error_code FailureOf(SSL* ssl, int result, const Io& io) {
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_ZERO_RETURN:
      return asio::error::eof;
    case SSL_ERROR_SYSCALL:
      if (io.lastErrno != 0) return {io.lastErrno, asio::error::get_system_category()};
      if (unsigned long e = ERR_get_error())
        return {static_cast<int>(e), asio::error::get_ssl_category()};
      return asio::ssl::error::stream_truncated;
    default: {
      unsigned long e = ERR_get_error();
      if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return asio::ssl::error::stream_truncated;
      }
      if (e == 0) return asio::ssl::error::stream_truncated;
      return {static_cast<int>(e), asio::error::get_ssl_category()};
    }
  }
}

}  // namespace

SocketTls::SocketTls(asio::ip::tcp::socket socket, asio::ssl::context& context)
    : socket_(std::make_shared<asio::ip::tcp::socket>(std::move(socket))),
      ssl_(SSL_new(context.native_handle())),
      io_(std::make_unique<SocketTlsIo>()) {
  if (!ssl_) throw std::runtime_error("SSL_new failed");
  // Our BIO's calls must never block the I/O thread.
  socket_->non_blocking(true);
  io_->socket = socket_.get();
  BIO* bio = BIO_new(SocketMethod());
  BIO_set_data(bio, io_.get());
  SSL_set_bio(ssl_, bio, bio);  // one BIO both ways, owned by the SSL
  // Records of the peer may follow each other in one receive: read what the
  // socket holds rather than header and body apart.
  SSL_set_read_ahead(ssl_, 1);
  // Record buffers only while records are in flight: an idle connection
  // holds none. A write buffer with a record pending is never released, so
  // the bytes a wait sends from it stay valid.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                         SSL_MODE_RELEASE_BUFFERS);
  SSL_set_connect_state(ssl_);
}

SocketTls::~SocketTls() { SSL_free(ssl_); }

asio::awaitable<int> SocketTls::Await(int result, error_code& ec) {
  if (result > 0) co_return 0;
  SocketTlsIo& io = *io_;
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ: {
      // Waits for a byte without taking it; the end of the stream too
      // completes the wait, and the retried call then sees it.
      error_code waitEc;
      co_await socket_->async_receive(asio::buffer(&io.peek, 1), asio::socket_base::message_peek,
                                      asio::redirect_error(asio::use_awaitable, waitEc));
      if (waitEc && waitEc != asio::error::eof) {
        ec = waitEc;
        co_return -1;
      }
      co_return 1;
    }
    case SSL_ERROR_WANT_WRITE: {
      if (!io.pendingWrite) {
        co_await socket_->async_wait(asio::socket_base::wait_write,
                                     asio::redirect_error(asio::use_awaitable, ec));
        co_return ec ? -1 : 1;
      }
      std::size_t n =
          co_await socket_->async_write_some(asio::buffer(io.pendingWrite, io.pendingSize),
                                             asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return -1;
      io.sentAhead = n;
      co_return 1;
    }
    default:
      ec = FailureOf(ssl_, result, io);
      co_return -1;
  }
}

asio::awaitable<void> SocketTls::Handshake(error_code& ec) {
  ec = {};
  try {
    for (;;) {
      ERR_clear_error();
      io_->lastErrno = 0;
      if (co_await Await(SSL_do_handshake(ssl_), ec) <= 0) co_return;
    }
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
}

asio::awaitable<void> SocketTls::SendCloseNotify(error_code& ec) {
  ec = {};
  try {
    for (;;) {
      ERR_clear_error();
      io_->lastErrno = 0;
      int result = SSL_shutdown(ssl_);
      if (result >= 0) co_return;  // sent (0: the peer's not yet seen)
      if (co_await Await(result, ec) <= 0) co_return;
    }
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
}

asio::awaitable<std::size_t> SocketTls::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  ec = {};
  if (buffer.size() == 0) co_return 0;
  int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
  try {
    for (;;) {
      ERR_clear_error();
      io_->lastErrno = 0;
      int n = SSL_read(ssl_, buffer.data(), size);
      if (n > 0) co_return static_cast<std::size_t>(n);
      if (co_await Await(n, ec) < 0) co_return 0;
    }
  } catch (const boost::system::system_error& e) {
    ec = e.code();  // an operation started in a cancelled coroutine
  }
  co_return 0;
}

asio::awaitable<void> SocketTls::Write(asio::const_buffer buffer, error_code& ec) {
  ec = {};
  try {
    while (buffer.size() > 0) {
      ERR_clear_error();
      io_->lastErrno = 0;
      int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
      int n = SSL_write(ssl_, buffer.data(), size);
      if (n > 0) {
        buffer += static_cast<std::size_t>(n);
        continue;
      }
      // Retried with the same bytes, as OpenSSL requires.
      if (co_await Await(n, ec) < 0) co_return;
    }
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
}

void SocketTls::Close() {
  asio::post(socket_->get_executor(), [socket = socket_] {
    error_code ignored;
    socket->shutdown(asio::socket_base::shutdown_both, ignored);
    socket->close(ignored);
  });
}

}  // namespace orvane::platform::stream
