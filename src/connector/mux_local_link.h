// The local links of the multiplex channels: a passive channel's dial (plain
// or TLS) and the server handshake of a connection an active channel's TLS
// listener accepted. Every dial and handshake is bounded; a cancellation of
// the calling coroutine (the channel's shutdown) aborts it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "platform/stream/stream.h"

namespace orvane::connector {

// How long a local dial, a TLS handshake after it, or an accepted
// connection's TLS handshake may take.
inline constexpr std::chrono::seconds kLocalLinkTimeout{30};

// Dials `address` ("host:port") on `strand`; with `tls`, runs the client
// handshake too (SNI `serverName` unless it is an IP literal). On failure
// returns null and says why in `error`.
boost::asio::awaitable<std::shared_ptr<platform::stream::Stream>> DialLocal(
    boost::asio::any_io_executor strand, std::string address,
    std::shared_ptr<boost::asio::ssl::context> tls, std::string serverName, std::string& error);

// The server handshake of an accepted TLS connection; the empty text on
// success, else why it failed.
boost::asio::awaitable<std::string> AcceptTls(
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& tls);

// Sets the options every relayed local socket gets (no Nagle delay).
void PrepareLocalSocket(boost::asio::ip::tcp::socket& socket);

}  // namespace orvane::connector
