/*
 * Sets up a SOCKS5-over-TLS link to the gateway in fixed phases on one socket: a clear SOCKS5
 * greeting, a pause, the TLS handshake, SOCKS5 negotiation and CONNECT inside TLS, a drain of
 * bytes already buffered, then the handover of the TLS stream to the caller. Each network phase
 * gets its own PhaseDeadline, which cancels the socket's pending operations when it expires.
 * PhaseStream and HandshakeError then report that cancellation as a timeout. The framing object's
 * state is advanced before the phases inside TLS, and RunGatewayLink shuts down and closes the
 * socket after Steps, whether it succeeded, failed or threw.
 */
#include "connector/socks/gateway_link.h"

#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <string_view>
#include <utility>

#include "connector/socks/socks5.h"
#include "connector/socks/socks5_tls_conn.h"
#include "crypto/brainpool/tls_context.h"
#include "platform/stream/socket_tls.h"

namespace orvane::connector::socks {
namespace {

using platform::error::Error;
using platform::log::Logger;
using platform::stream::error_code;
using platform::stream::Stream;
using Tls = platform::stream::SocketTls;

// Bounds one set-up phase: when it expires, the socket's pending operations
// are cancelled. Lives on the socket's strand, like everything of the link.
class PhaseDeadline {
 public:
  // The timer's handler holds the shared state, so it can still run safely after the deadline
  // object is gone.
  PhaseDeadline(asio::ip::tcp::socket& socket, std::chrono::milliseconds limit)
      : state_(std::make_shared<State>(socket)) {
    state_->timer.expires_after(limit);
    state_->timer.async_wait([state = state_](const error_code& ec) {
      // A cancelled wait, or a handler that runs after the destructor cleared the socket, does
      // nothing, so a late expiry cannot cancel the next phase's operations.
      if (ec || !state->socket) return;
      state->expired = true;
      error_code ignored;
      // The socket's pending operations then complete with operation_aborted.
      state->socket->cancel(ignored);
    });
  }
  ~PhaseDeadline() {
    state_->socket = nullptr;
    state_->timer.cancel();
  }
  PhaseDeadline(const PhaseDeadline&) = delete;
  PhaseDeadline& operator=(const PhaseDeadline&) = delete;

  // This separates a cancellation caused by this deadline from any other abort.
  bool Expired() const { return state_->expired; }

 private:
  struct State {
    explicit State(asio::ip::tcp::socket& s) : socket(&s), timer(s.get_executor()) {}
    asio::ip::tcp::socket* socket;
    asio::steady_timer timer;
    bool expired = false;
  };
  std::shared_ptr<State> state_;
};

// A set-up phase's view of a stream: operations cut off by the phase's
// deadline fail with timed_out rather than as cancelled.
class PhaseStream final : public Stream {
 public:
  // Only references are held, so the inner stream and the deadline must outlive the phase view.
  PhaseStream(Stream& inner, const PhaseDeadline& deadline) : inner_(inner), deadline_(deadline) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    std::size_t n = co_await inner_.ReadSome(buffer, ec);
    Map(ec);
    co_return n;
  }
  asio::awaitable<void> Write(asio::const_buffer buffer, error_code& ec) override {
    co_await inner_.Write(buffer, ec);
    Map(ec);
  }
  void Close() override { inner_.Close(); }
  asio::any_io_executor Executor() override { return inner_.Executor(); }
  std::string ErrorText(const error_code& ec) const override { return inner_.ErrorText(ec); }

 private:
  // Only an abort that follows the deadline's expiry becomes timed_out; every other error passes
  // through unchanged.
  void Map(error_code& ec) const {
    if (ec == asio::error::operation_aborted && deadline_.Expired()) ec = asio::error::timed_out;
  }
  Stream& inner_;
  const PhaseDeadline& deadline_;
};

// A rejection by the peer check is reported in its own words, ahead of the generic handshake
// error.
Error HandshakeError(Tls& tls, const error_code& ec, const PhaseDeadline& deadline) {
  if (Error hook = crypto::brainpool::PeerVerifyError(tls.native_handle())) return hook;
  if (ec == asio::error::operation_aborted && deadline.Expired()) {
    return Error::New(error_code(asio::error::timed_out).message());
  }
  return Error::New(tls.ErrorText(ec));
}

// Each certificate's text is split into lines, and each line is logged as its own Debug entry on
// the root logger.
void LogPeerCertificates(Tls& tls, const GatewayLinkOptions& options) {
  if (!options.certificate_text) return;
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(tls.native_handle());
  const Logger plain = platform::log::Root();
  for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
    auto text = options.certificate_text(sk_X509_value(chain, i));
    // A certificate whose text cannot be produced is skipped.
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      plain.Debug(rest.substr(0, end));
      // Text "a\nb" logs "a" then "b"; a trailing newline ends the loop without logging an empty
      // line.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
}

// Reads what TLS or the framing already holds after the CONNECT reply, without
// waiting for the network.
asio::awaitable<void> Drain(Socks5TLSConn& framed, Stream& conn, const Logger& log) {
  framed.SetReadDeadlineNow(true);
  std::array<std::uint8_t, 11> discard{};
  error_code ec;
  // There is a single ReadSome of at most 11 bytes; a read error is only logged and never fails
  // the link.
  std::size_t n = co_await conn.ReadSome(asio::buffer(discard), ec);
  if (ec) {
    log.Debug("Failed to read the remaining data after connect", {{"error", conn.ErrorText(ec)}});
  } else {
    log.Debug("Read some extra data after connect", {{"bytes", n}});
  }
  framed.SetReadDeadlineNow(false);
}

asio::awaitable<Error> Steps(std::shared_ptr<Tls> tls, Socks5TLSConn& framed,
                             const GatewayLinkOptions& options, const Handover& handover,
                             const Logger& log) {
  // All phases share this socket, and each deadline cancels operations on it.
  asio::ip::tcp::socket& socket = *tls->Socket();

  {
    // The greeting runs in clear on the socket itself, before TLS.
    auto clear = platform::stream::FromTcp(tls->Socket());
    // The block scope ends this deadline as soon as the greeting is done.
    PhaseDeadline deadline(socket, options.phase_timeout);
    PhaseStream phase(*clear, deadline);
    if (Error err = co_await Socks5Greeting(phase, log)) {
      log.Error("SOCKS5 greeting failed", {{"error", err}});
      co_return err;
    }
  }

  log.Debug("Wait one second to give the SMGW more time");
  asio::steady_timer pause(socket.get_executor(), options.pause);
  error_code ec;
  // A pause that ends with an error ends the link with that error.
  co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error::New(ec.message());

  // The framing sits beneath TLS, since it was handed to the Tls constructor, so its state must be
  // set before the handshake's bytes flow.
  framed.SetState(Socks5TLSState::Handshake);
  {
    PhaseDeadline deadline(socket, options.phase_timeout);
    // The handshake runs under the deadline but not through PhaseStream, so HandshakeError does
    // the timeout mapping here.
    co_await tls->Handshake(ec);
    if (ec) {
      Error err = HandshakeError(*tls, ec, deadline);
      log.Error("Error while doing the TLS handshake", {{"error", err}});
      co_return err;
    }
  }
  LogPeerCertificates(*tls, options);
  log.Debug("client:",
            {{"handshake", SSL_is_init_finished(tls->native_handle()) == 1}, {"mutual", true}});

  // From here on, every phase goes through the TLS stream.
  std::shared_ptr<Stream> conn = tls;
  framed.SetState(Socks5TLSState::Negotiation);
  {
    PhaseDeadline deadline(socket, options.phase_timeout);
    PhaseStream phase(*conn, deadline);
    if (Error err = co_await Socks5Negotiation(phase, log)) {
      log.Error("SOCKS5 negotiation failed", {{"error", err}});
      co_return err;
    }
  }

  framed.SetState(Socks5TLSState::Connected);
  {
    PhaseDeadline deadline(socket, options.phase_timeout);
    PhaseStream phase(*conn, deadline);
    if (Error err = co_await Socks5Connect(phase, options.remote_host, options.remote_port, log,
                                           options.fqdn_only)) {
      log.Error("SOCKS5 connect failed", {{"error", err}});
      co_return err;
    }
  }

  co_await Drain(framed, *conn, log);

  framed.SetState(Socks5TLSState::Connected);
  // The link stays up for as long as the handover runs; this coroutine continues only once the
  // handover returns.
  co_await handover(conn);

  // The handler is done: tell the gateway with close_notify, without waiting
  // for its answer.
  co_await tls->SendCloseNotify(ec);
  co_return Error();
}

}  // namespace

asio::awaitable<Error> RunGatewayLink(asio::ip::tcp::socket tcp, GatewayLinkOptions options,
                                      Handover handover, Logger log) {
  // Without a context, nothing is built, and the socket is closed when the coroutine frame is
  // destroyed.
  if (!options.tls) co_return Error::New("gateway link: no TLS context");
  // Small steps wait for answers (greeting, options, CONNECT): Nagle's delay
  // would hold each of them back.
  error_code ignored;
  tcp.set_option(asio::ip::tcp::no_delay(true), ignored);
  auto framing = std::make_unique<Socks5TLSConn>();
  Socks5TLSConn& framed = *framing;
  // The Tls stream takes ownership of the framing; `framed` stays valid while `tls` lives, and
  // Steps holds `tls` throughout.
  auto tls = std::make_shared<Tls>(std::move(tcp), *options.tls, std::move(framing));
  Error result;
  try {
    result = co_await Steps(tls, framed, options, handover, log);
  } catch (const boost::system::system_error& e) {
    // Asio throws when an operation starts in a coroutine already cancelled.
    result = Error::New(e.code().message());
  } catch (const std::exception& e) {
    log.Error("Gateway link failed", {{"error", e.what()}});
    result = Error::New(e.what());
  }
  // Shutdown and close run on every outcome of Steps, and their errors are ignored.
  tls->Socket()->shutdown(asio::socket_base::shutdown_both, ignored);
  tls->Socket()->close(ignored);
  co_return result;
}

}  // namespace orvane::connector::socks
