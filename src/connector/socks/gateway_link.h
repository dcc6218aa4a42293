// The gateway link: sets up TLS through the smart meter gateway's SOCKS5 proxy
// on a TCP connection the CLS channel has dialled, then hands the TLS
// connection to the channel's handler.
//
// On the connection, in this order: the SOCKS5 greeting in clear (method 6),
// a pause of one second, a TLS 1.2 client handshake carried in length-framed
// packets, and inside TLS the options byte, the CONNECT request and its reply,
// a short drain of bytes already buffered, and the hand-over. Every failure is
// logged at Error on the channel's logger with "error" and ends the attempt.
//
// Stopping: the channel runs RunGatewayLink inside a coroutine spawned with a
// cancellation slot and emits terminal cancellation to stop it. Every wait of
// the link (greeting, pause, handshake, options, CONNECT, drain) ends at once
// on that signal, and so does the hand-over's stream: its pending operations
// fail with operation_aborted. RunGatewayLink catches the operation_aborted
// that asio throws inside a cancelled coroutine and returns it as an Error;
// the channel's own coroutine, being cancelled too, throws at its next
// co_await unless it turned that off (asio::this_coro::throw_if_cancelled).
// No phase waits forever for a silent proxy: each phase before the hand-over
// has a time limit (GatewayLinkOptions::phase_timeout).
//
// TLS errors: a handshake rejected by the context's verification hook is
// logged with the hook's own Error (crypto::brainpool::PeerVerifyError); the
// direct-TLS path of the channel should do the same after its handshake.
#pragma once

#include <openssl/x509.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/error/error.h"
#include "platform/log/logger.h"
#include "platform/stream/stream.h"

namespace orvane::connector::socks {

namespace asio = boost::asio;

struct GatewayLinkOptions {
  // The HAN peer that the proxy connects to (RemoteIPAddress, RemoteIPPort).
  std::string remote_host;
  int remote_port = 0;
  // Sock5FQDNOnly: name the destination as a host name even when it is an IP
  // literal.
  bool fqdn_only = true;
  // The channel's client TLS context (TLS 1.2, Brainpool groups first, the
  // gateway verification hook), shared by every attempt of the channel.
  std::shared_ptr<asio::ssl::context> tls;
  // Upper bound of each set-up phase (greeting, handshake, options, CONNECT)
  // against a proxy that stops answering; the hand-over has none.
  std::chrono::milliseconds phase_timeout = std::chrono::seconds(30);
  // The pause after the greeting that gives the gateway time.
  std::chrono::milliseconds pause = std::chrono::seconds(1);
  // Renders a certificate the gateway presented as text, or fails; each line
  // is logged at Debug after the handshake. Unset: nothing is logged.
  std::function<platform::error::Result<std::string>(X509*)> certificate_text;
};

// Called with the TLS connection inside the proxy once the set-up succeeded;
// the link returns when the hand-over's coroutine returns.
using Handover = std::function<asio::awaitable<void>(std::shared_ptr<platform::stream::Stream>)>;

// Runs the gateway link on `tcp` (connected to the proxy; its executor is the
// channel's strand). Takes the socket over: it is closed when the link
// returns. Returns the set-up failure (already logged), or the empty Error
// when the hand-over ran; a stop during set-up returns operation_aborted's
// text as an Error.
asio::awaitable<platform::error::Error> RunGatewayLink(asio::ip::tcp::socket tcp,
                                                       GatewayLinkOptions options,
                                                       Handover handover,
                                                       platform::log::Logger log);

}  // namespace orvane::connector::socks
