/*
 * Parses an https address and performs one POST on a private io_context. HttpsPost spawns
 * Exchange, which resolves the host, connects, and runs the handshake with a host-name or IP
 * check. It then writes the request, reads the answer and stores the outcome in the caller's
 * result. Every step from connect onwards runs under one exchange deadline, and the handshake also
 * under its own limit. A stop token stops the context, which abandons the coroutine in whatever
 * step it is.
 */
#include "services/pki/https_post.h"

#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "platform/net/port.h"
#include "platform/text/control_characters.h"

namespace orvane::services::pki {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using platform::error::Error;
using platform::error::Result;

Result<HttpsUrl> ParseHttpsUrl(std::string_view url) {
  // OpenSSL reads the host up to a NUL; a line break would end the request
  // line early.
  if (platform::text::HasControlCharacter(url)) {
    return Error::New("invalid address: it holds a control character");
  }
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) {
    // Only the scheme is named: the rest may hold credentials.
    const auto colon = url.find(':');
    // An address without any colon reports an empty scheme.
    const std::string scheme(colon == std::string_view::npos ? std::string_view()
                                                             : url.substr(0, colon));
    return Error::New("unsupported address with scheme \"" + scheme + "\": only https:// is used");
  }
  std::string_view rest = url.substr(kScheme.size());
  const auto slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  HttpsUrl parsed;
  if (slash != std::string_view::npos) {
    parsed.target = std::string(rest.substr(slash));
    // A query right after the authority still needs a path in the request line, so "?x" becomes
    // "/?x".
    if (parsed.target.front() == '?') parsed.target.insert(0, "/");
  }
  if (authority.find('@') != std::string_view::npos) {
    return Error::New("unsupported address: credentials in the address are not sent");
  }
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Error::New("invalid address: missing \"]\"");
    parsed.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':') {
      return Error::New("invalid address: junk after \"]\"");
    }
  } else {
    // Without a colon the whole authority is the host, and nothing is left for a port. An
    // unbracketed IPv6 literal such as "::1" leaves an empty host and fails below.
    const auto colon = authority.find(':');
    parsed.host = std::string(authority.substr(0, colon));
    authority.remove_prefix(colon == std::string_view::npos ? authority.size() : colon);
  }
  // What is left here always starts with ':', which is skipped before the port is parsed.
  if (!authority.empty()) {
    const auto port = platform::net::ParsePort(authority.substr(1), platform::net::PortUse::kDial);
    if (!port) return Error::Wrap("invalid address: " + port.error().Text(), port.error());
    parsed.port = std::to_string(*port);
  }
  if (parsed.host.empty()) return Error::New("invalid address: no host");
  boost::system::error_code ec;
  // Only the form of the host decides the peer check below. An IP literal is matched against the
  // certificate's IP entries; any other host is sent as SNI and matched by name.
  asio::ip::make_address(parsed.host, ec);
  parsed.host_is_ip = !ec;
  return parsed;
}

namespace {

// The peer check's own reason when it refused the server, else the
// transport's message.
Error HandshakeError(const boost::system::error_code& ec, SSL* ssl) {
  // A refused peer check leaves its code on the connection, and that code names the reason better
  // than the transport's generic handshake error.
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK) {
    return Error::New("tls: " + std::string(X509_verify_cert_error_string(verified)));
  }
  return Error::New(ec.message());
}

asio::awaitable<void> Exchange(const HttpsUrl& url, const PostRequest& request,
                               asio::ssl::context& context, const PostLimits& limits,
                               Result<PostAnswer>& result) {
  auto executor = co_await asio::this_coro::executor;
  // The lookup runs before the first expires_at, so this deadline does not bound it; only a stop
  // ends a slow lookup.
  const auto deadline = std::chrono::steady_clock::now() + limits.exchange;
  beast::ssl_stream<beast::tcp_stream> stream(executor, context);
  SSL* ssl = stream.native_handle();
  if (url.host_is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, url.host.c_str());
    SSL_set1_host(ssl, url.host.c_str());
  }
  auto& socket = beast::get_lowest_layer(stream);
  boost::system::error_code ec;
  // Each awaited step writes its error into `ec` instead of throwing, so each step is followed by
  // its own check.
  auto step = asio::redirect_error(asio::use_awaitable, ec);

  tcp::resolver resolver(executor);
  const auto endpoints = co_await resolver.async_resolve(url.host, url.port, step);
  if (ec) {
    result = Error::New("lookup " + url.host + ": " + ec.message());
    co_return;
  }
  socket.expires_at(deadline);
  co_await socket.async_connect(endpoints, step);
  if (ec) {
    result = Error::New("dial " + url.host + ":" + url.port + ": " + ec.message());
    co_return;
  }
  // The handshake gets the shorter of its own limit and what remains of the deadline; the full
  // deadline is restored after it.
  socket.expires_at(std::min(deadline, std::chrono::steady_clock::now() + limits.handshake));
  co_await stream.async_handshake(asio::ssl::stream_base::client, step);
  if (ec) {
    result = HandshakeError(ec, ssl);
    co_return;
  }
  socket.expires_at(deadline);

  http::request<http::vector_body<std::uint8_t>> post{http::verb::post, url.target, 11};
  // The Host header leaves out the port only for 443. It brackets an IPv6 literal, which is
  // recognised by its colon.
  const bool default_port = url.port == "443";
  const std::string host =
      url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  post.set(http::field::host, default_port ? host : host + ":" + url.port);
  post.set(http::field::content_type, request.content_type);
  if (!request.authorization.empty()) post.set(http::field::authorization, request.authorization);
  post.body() = request.body;
  post.prepare_payload();
  co_await http::async_write(stream, post, step);
  if (ec) {
    result = Error::New("sending the request: " + ec.message());
    co_return;
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(limits.body);
  co_await http::async_read_header(stream, buffer, parser, step);
  // A declared length over the limit fails the header read, after the header.
  const bool too_long = ec == http::error::body_limit && parser.is_header_done();
  if (ec && !too_long) {
    result = Error::New("reading the answer: " + ec.message());
    co_return;
  }
  PostAnswer answer;
  answer.status = static_cast<int>(parser.get().result_int());
  answer.status_text = std::to_string(answer.status) + " " + std::string(parser.get().reason());
  // With a declared length over the limit, the body is not read, and the limit error is kept as
  // body_error. Other statuses leave the body unread and the connection is closed.
  if (answer.status == 200 && too_long) {
    answer.body_error = Error::New(ec.message());
  } else if (answer.status == 200) {
    co_await http::async_read(stream, buffer, parser, step);
    if (ec) {
      answer.body_error = Error::New(ec.message());
    } else {
      answer.body = std::move(parser.get().body());
    }
  }
  result = std::move(answer);
  socket.close();
}

}  // namespace

Result<PostAnswer> HttpsPost(const HttpsUrl& url, const PostRequest& request,
                             asio::ssl::context& context, const PostLimits& limits,
                             std::stop_token stop) {
  Result<PostAnswer> result = Error::New("no answer");
  bool ended = false;
  asio::io_context io;
  // The completion handler runs only when the coroutine finishes, normally or by an exception, and
  // `ended` records that. The text of a std::exception replaces the result.
  asio::co_spawn(io, Exchange(url, request, context, limits, result),
                 [&result, &ended](std::exception_ptr failure) {
                   ended = true;
                   if (!failure) return;
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& e) {
                     result = Error::New(e.what());
                   }
                 });
  {
    // Stopping the context leaves the exchange where it is; the context's
    // end then destroys it with its socket.
    const std::stop_callback on_stop(stop, [&io] { io.stop(); });
    // run returns when the exchange has finished or io.stop was called. A stop requested before
    // the call runs the callback at construction, so run returns without sending.
    io.run();
  }
  // A stopped context never ran the completion handler, so `ended` is still false here.
  if (!ended) return Error::New("cancelled: the service is stopping");
  return result;
}

}  // namespace orvane::services::pki
