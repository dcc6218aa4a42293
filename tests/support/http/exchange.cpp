/*
 * Drives a handler through a complete in-process HTTP exchange. MakeRequest builds the request,
 * Run awaits the handler on a private io_context, Wire captures into a string what WriteAnswer
 * emits, and Exchange parses those bytes back with Beast's response parser. Exceptions raised
 * inside either coroutine reach the completion handler and are rethrown on the caller's thread.
 */
#include "support/http/exchange.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "platform/http/write.h"

namespace orvane::testsupport {

namespace asio = boost::asio;
namespace beast_http = platform::http::beast_http;

// An absent header and an empty value both give an empty string; HasHeader tells them apart.
std::string Answer::Header(std::string_view name) const {
  const auto found = message.find(name);
  return found == message.end() ? std::string() : std::string(found->value());
}

bool Answer::HasHeader(std::string_view name) const { return message.find(name) != message.end(); }

platform::http::Request MakeRequest(const Sent& sent) {
  platform::http::Request request;
  request.method_string(sent.method);
  request.target(sent.target);
  request.version(11);
  request.set(beast_http::field::host, "127.0.0.1");
  for (const auto& [name, value] : sent.headers) request.insert(name, value);
  request.body() = sent.body;
  // Only a non-empty body makes prepare_payload set the length headers.
  if (!sent.body.empty()) request.prepare_payload();
  return request;
}

std::string Wire(platform::http::Response& response, bool head_only) {
  asio::io_context io;
  std::string wire;
  const platform::http::WriteBuffers write =
      [&wire](const std::vector<asio::const_buffer>& buffers) -> asio::awaitable<error_code> {
    for (const auto& buffer : buffers) {
      wire.append(static_cast<const char*>(buffer.data()), buffer.size());
    }
    co_return error_code{};
  };
  std::exception_ptr failure;
  error_code ec;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ec = co_await platform::http::WriteAnswer(response, head_only, write);
      },
      [&failure](std::exception_ptr e) { failure = e; });
  // Returns once the coroutine has completed, since nothing else is queued on this context.
  io.run();
  if (failure) std::rethrow_exception(failure);
  if (ec) throw std::runtime_error("writing the answer: " + ec.message());
  return wire;
}

platform::http::Response Run(const platform::http::Handler& handler,
                             const platform::http::Request& request) {
  asio::io_context io;
  std::optional<platform::http::Response> response;
  std::exception_ptr failure;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { response.emplace(co_await handler(request)); },
      [&failure](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*response);
}

Answer Exchange(const platform::http::Handler& handler, const Sent& sent) {
  const auto request = MakeRequest(sent);
  platform::http::Response response = Run(handler, request);
  Answer answer;
  answer.wire = Wire(response, sent.method == "HEAD");
  beast_http::response_parser<beast_http::string_body> parser;
  // A HEAD answer announces a length but carries no body, so the parser must not wait for one.
  if (sent.method == "HEAD") parser.skip(true);
  // Eager parsing takes the body in the same put call as the head.
  parser.eager(true);
  error_code ec;
  parser.put(boost::asio::buffer(answer.wire), ec);
  // need_more arises when the body ends only at end of stream; put_eof completes it.
  if (ec == beast_http::error::need_more) parser.put_eof(ec);
  if (ec) throw std::runtime_error("parsing the answer: " + ec.message() + "\n" + answer.wire);
  answer.message = parser.release();
  answer.status = answer.message.result_int();
  return answer;
}

}  // namespace orvane::testsupport
