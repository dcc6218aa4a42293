#include "support/http/exchange.h"

#include <boost/asio/buffer.hpp>
#include <stdexcept>

namespace orvane::testsupport {

namespace beast_http = platform::http::beast_http;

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
  if (!sent.body.empty()) request.prepare_payload();
  return request;
}

Answer Exchange(const platform::http::Handler& handler, const Sent& sent) {
  const auto request = MakeRequest(sent);
  platform::http::Response response = handler(request);
  Answer answer;
  boost::beast::error_code ec;
  while (!response.is_done()) {
    const auto buffers = response.prepare(ec);
    if (ec) throw std::runtime_error("serialising the answer: " + ec.message());
    for (const auto& buffer : buffers) {
      answer.wire.append(static_cast<const char*>(buffer.data()), buffer.size());
    }
    response.consume(boost::beast::buffer_bytes(buffers));
  }
  beast_http::response_parser<beast_http::string_body> parser;
  if (sent.method == "HEAD") parser.skip(true);
  parser.eager(true);
  parser.put(boost::asio::buffer(answer.wire), ec);
  if (ec == beast_http::error::need_more) parser.put_eof(ec);
  if (ec) throw std::runtime_error("parsing the answer: " + ec.message() + "\n" + answer.wire);
  answer.message = parser.release();
  answer.status = answer.message.result_int();
  return answer;
}

}  // namespace orvane::testsupport
