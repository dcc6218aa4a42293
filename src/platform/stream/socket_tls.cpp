#include "platform/stream/socket_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <utility>

namespace orvane::platform::stream {

// What the BIO and the waits share.
struct SocketTlsIo {
  SocketTlsIo(asio::ip::tcp::socket& socket, std::unique_ptr<Framing> framing)
      : wire(socket, std::move(framing)) {}
  TlsWire wire;
  bool eof = false;
  // The wire's failure behind a failed OpenSSL call.
  error_code failure;
  // The framing allowed the read no wait.
  bool readTimedOut = false;

  // Before each OpenSSL call whose outcome is reported.
  void Clear() {
    ERR_clear_error();
    failure = {};
    readTimedOut = false;
  }
};

namespace {

using Io = SocketTlsIo;

int BioWrite(BIO* bio, const char* data, int size) {
  auto& io = *static_cast<Io*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  auto [n, ec] =
      io.wire.Write(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
  if (!ec) return static_cast<int>(n);
  if (ec == asio::error::would_block) {
    BIO_set_retry_write(bio);
  } else {
    io.failure = ec;
  }
  return -1;
}

int BioRead(BIO* bio, char* out, int size) {
  auto& io = *static_cast<Io*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  auto [n, ec] = io.wire.Read(reinterpret_cast<std::uint8_t*>(out), static_cast<std::size_t>(size));
  if (!ec) return static_cast<int>(n);
  if (ec == asio::error::eof) {
    io.eof = true;
    return 0;
  }
  if (ec == asio::error::would_block || ec == asio::error::timed_out) {
    // Either way OpenSSL keeps what it has and the call can be made again.
    io.readTimedOut = ec == asio::error::timed_out;
    BIO_set_retry_read(bio);
  } else {
    io.failure = ec;
  }
  return -1;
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
  int kind = SSL_get_error(ssl, result);
  if (kind == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
  if (io.failure) return io.failure;
  switch (kind) {
    case SSL_ERROR_SYSCALL:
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

SocketTls::SocketTls(asio::ip::tcp::socket socket, asio::ssl::context& context,
                     std::unique_ptr<Framing> framing)
    : socket_(std::make_shared<asio::ip::tcp::socket>(std::move(socket))),
      ssl_(SSL_new(context.native_handle())),
      io_(std::make_unique<SocketTlsIo>(*socket_, std::move(framing))) {
  if (!ssl_) throw std::runtime_error("SSL_new failed");
  // Our BIO's calls must never block the I/O thread.
  socket_->non_blocking(true);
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
  SocketTlsIo& io = *io_;
  // Read at once: OpenSSL's error queue belongs to this thread, and the
  // coroutine may go on on another.
  int kind = result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
  error_code failure;
  if (kind != SSL_ERROR_NONE && kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
    failure = FailureOf(ssl_, result, io);
  }
  // What a handshake call wrote leaves before its answer is awaited (an
  // alert too, when the handshake failed).
  if (std::vector<std::uint8_t> flight = io.wire.TakeFlight(); !flight.empty()) {
    error_code writeEc;
    co_await asio::async_write(*socket_, asio::buffer(flight),
                               asio::redirect_error(asio::use_awaitable, writeEc));
    if (writeEc && !failure) {
      ec = writeEc;
      co_return -1;
    }
  }
  switch (kind) {
    case SSL_ERROR_NONE:
      co_return 0;
    case SSL_ERROR_WANT_READ: {
      if (io.readTimedOut) {
        ec = asio::error::timed_out;
        co_return -1;
      }
      // The end of the stream too completes the wait, and the retried call
      // then sees it (the BIO reads with plain recv).
      co_await stream::WaitReadable(*socket_, ec);
      if (ec == asio::error::eof) ec = {};
      co_return ec ? -1 : 1;
    }
    case SSL_ERROR_WANT_WRITE: {
      std::size_t n = co_await socket_->async_write_some(
          io.wire.PendingWrite(), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return -1;
      io.wire.Sent(n);
      co_return 1;
    }
    default:
      ec = failure;
      co_return -1;
  }
}

asio::awaitable<void> SocketTls::Handshake(error_code& ec) {
  ec = {};
  try {
    io_->wire.HoldFlight(true);
    for (;;) {
      io_->Clear();
      if (co_await Await(SSL_do_handshake(ssl_), ec) <= 0) break;
    }
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
  io_->wire.HoldFlight(false);
}

asio::awaitable<void> SocketTls::SendCloseNotify(error_code& ec) {
  ec = {};
  try {
    for (;;) {
      io_->Clear();
      int result = SSL_shutdown(ssl_);
      if (result >= 0) co_return;  // sent (0: the peer's not yet seen)
      if (co_await Await(result, ec) <= 0) co_return;
    }
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
}

std::size_t SocketTls::ReadArrived(asio::mutable_buffer rest) {
  std::size_t total = 0;
  while (rest.size() > 0) {
    io_->Clear();
    int n =
        SSL_read(ssl_, rest.data(), static_cast<int>(std::min<std::size_t>(rest.size(), INT_MAX)));
    if (n <= 0) {
      int kind = SSL_get_error(ssl_, n);
      if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
        readFailure_ = FailureOf(ssl_, n, *io_);
      }
      break;
    }
    total += static_cast<std::size_t>(n);
    rest += static_cast<std::size_t>(n);
  }
  return total;
}

asio::awaitable<std::size_t> SocketTls::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  ec = std::exchange(readFailure_, {});
  if (ec || buffer.size() == 0) co_return 0;
  int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
  try {
    for (;;) {
      io_->Clear();
      int n = SSL_read(ssl_, buffer.data(), size);
      if (n > 0) co_return static_cast<std::size_t>(n) + ReadArrived(buffer + n);
      if (co_await Await(n, ec) < 0) co_return 0;
    }
  } catch (const boost::system::system_error& e) {
    ec = e.code();  // an operation started in a cancelled coroutine
  }
  co_return 0;
}

asio::awaitable<void> SocketTls::WaitReadable(error_code& ec) {
  ec = {};
  if (readFailure_ || SSL_has_pending(ssl_) || ReadableNow(*socket_)) co_return;
  try {
    co_await stream::WaitReadable(*socket_, ec);
    if (ec == asio::error::eof) ec = {};  // the BIO reads it with plain recv
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
}

namespace {

// What records add at most to the bytes they carry: header, IV, MAC and
// padding of a 16 KiB record, and a framing's header per packet.
std::size_t OnTheWire(std::size_t plain) { return plain + plain / 64 + 64; }

}  // namespace

asio::awaitable<std::size_t> SocketTls::WaitWritable(error_code& ec) {
  // A Write returns only once OpenSSL holds no record of it: the socket
  // alone decides.
  try {
    std::size_t room = co_await room_.Wait(*socket_, ec);
    co_return room == kUnknownRoom ? room : std::max<std::size_t>(1, room - room / 64);
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
  co_return kUnknownRoom;
}

asio::awaitable<void> SocketTls::Write(asio::const_buffer buffer, error_code& ec) {
  ec = {};
  try {
    while (buffer.size() > 0) {
      io_->Clear();
      int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
      // A record carries at most SSL3_RT_MAX_PLAIN_LENGTH bytes: past that,
      // another record follows this call's at once.
      io_->wire.MoreFollows(buffer.size() > SSL3_RT_MAX_PLAIN_LENGTH);
      int n = SSL_write(ssl_, buffer.data(), size);
      io_->wire.MoreFollows(false);
      if (n > 0) {
        buffer += static_cast<std::size_t>(n);
        room_.Took(OnTheWire(static_cast<std::size_t>(n)));
        continue;
      }
      // Retried with the same bytes, as OpenSSL requires.
      if (co_await Await(n, ec) < 0) break;
    }
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
  if (ec) room_.Forget();
}

std::string SocketTls::ErrorText(const error_code& ec) const {
  if (Framing* framing = io_->wire.framing()) return framing->ErrorText(ec);
  return ec.message();
}

void SocketTls::Close() {
  asio::post(socket_->get_executor(), [socket = socket_] {
    error_code ignored;
    socket->shutdown(asio::socket_base::shutdown_both, ignored);
    socket->close(ignored);
  });
}

}  // namespace orvane::platform::stream
