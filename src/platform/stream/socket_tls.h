// A TLS client connection driven on its TCP socket itself: OpenSSL reads
// records from the socket straight into its own record buffer and writes them
// from there straight to the socket, through a small BIO of ours over a
// TlsWire (tls_wire.h): the bytes as they are (direct TLS), or inside the
// packets of a framing (the gateway's proxy), whose payloads then go straight
// into OpenSSL too. Beside asio::ssl::stream this leaves out the BIO pair and
// the stream's two record-sized buffers (and a framing layer's packet buffer),
// and with them two copies of every byte in each direction and about 68 KiB
// per connection.
//
// Readiness: an OpenSSL call that would block is retried once the socket can
// go on, and the waits use asio's own speculative operations so that no
// readiness edge is ever missed, also on a context run by several threads:
// - a read waits with a one-byte MSG_PEEK receive;
// - a write that found the socket full hands the very bytes the wire was
//   offered (OpenSSL's pending record, which stays put until the call is
//   retried, and the rest of a packet header) to async_write_some; the
//   retried call then takes the bytes that went out as written.
// With a framing, a handshake flight leaves in one packet (see TlsWire) and
// a read that the framing allows no wait fails with asio::error::timed_out,
// leaving the connection usable.
// Errors are those of asio::ssl::stream: asio::error::eof for a close_notify,
// ssl::error::stream_truncated for a peer that closed TCP without one, socket
// errors in the system category, OpenSSL errors in asio's SSL category; a
// framing's own errors as it reports them.
//
// Threading and the Stream rules (stream.h) as for any Stream: one ReadSome
// and one Write at a time, all on the socket's executor (a strand); TLS 1.2
// without renegotiation, so a read never has to write and a write never has
// to read (the context sets SSL_OP_NO_RENEGOTIATION).
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>

#include "platform/stream/stream.h"
#include "platform/stream/tls_wire.h"

namespace orvane::platform::stream {

struct SocketTlsIo;  // what the BIO and the waits share

class SocketTls final : public Stream {
 public:
  // `socket` is connected and its executor is the users' strand; the
  // connection is a client of `context`, framed by `framing` if given.
  SocketTls(asio::ip::tcp::socket socket, asio::ssl::context& context,
            std::unique_ptr<Framing> framing = nullptr);
  ~SocketTls() override;
  SocketTls(const SocketTls&) = delete;
  SocketTls& operator=(const SocketTls&) = delete;

  // The client handshake.
  asio::awaitable<void> Handshake(error_code& ec);
  // Sends close_notify; the peer's answer is not waited for.
  asio::awaitable<void> SendCloseNotify(error_code& ec);

  // Also takes the records that have already arrived, as far as `buffer`
  // holds them, so that a relay's piece carries several records rather than
  // one. A failure met after bytes comes with the next call.
  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override;
  // Returns at once while OpenSSL holds bytes of the peer (or a failure for
  // the next read), else waits for the socket.
  asio::awaitable<void> WaitReadable(error_code& ec) override;
  // Waits until the socket takes bytes; the room is the socket's, less what
  // records (and a framing's headers) add.
  asio::awaitable<std::size_t> WaitWritable(error_code& ec) override;
  asio::awaitable<void> Write(asio::const_buffer buffer, error_code& ec) override;
  // Closes the socket without a close_notify (posted to the executor).
  void Close() override;
  asio::any_io_executor Executor() override { return socket_->get_executor(); }
  std::string ErrorText(const error_code& ec) const override;

  SSL* native_handle() { return ssl_; }
  // The TCP connection, e.g. for steps in clear before the handshake.
  const std::shared_ptr<asio::ip::tcp::socket>& Socket() const { return socket_; }

 private:
  // What an OpenSSL call that returned `result` needs: 0 when done, else
  // waits until it may be retried and returns 1, or fails through `ec`.
  asio::awaitable<int> Await(int result, error_code& ec);
  // The bytes that SSL_read gives into `rest` without waiting.
  std::size_t ReadArrived(asio::mutable_buffer rest);

  std::shared_ptr<asio::ip::tcp::socket> socket_;
  SSL* ssl_;
  std::unique_ptr<SocketTlsIo> io_;
  // The failure that ended ReadArrived, for the next ReadSome.
  error_code readFailure_;
  SendRoom room_;  // in bytes on the wire
};

}  // namespace orvane::platform::stream
