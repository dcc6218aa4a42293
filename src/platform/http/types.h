// The HTTP request and answer types that the control channel's layers pass
// between them: the server reads a Request, each layer either answers it or
// hands it to the next one, and the server writes the Response it gets back.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace orvane::platform::http {

namespace beast_http = boost::beast::http;

using Request = beast_http::request<beast_http::string_body>;
// The status line and the header fields of an answer.
using Head = beast_http::response_header<>;

// A body produced while it is written: the next piece is asked for only once
// the socket has taken the one before, so a long body is held one piece at a
// time. A source that cannot go on throws; the connection is then closed.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Replaces `piece` by the next bytes of the body; false when they are the
  // last ones (possibly none).
  virtual boost::asio::awaitable<bool> Next(std::string& piece) = 0;
};

// An answer: its head, and its body as one text or as a source of pieces.
// The head frames the body ("Content-Length", or "Transfer-Encoding:
// chunked"); build answers with TextAnswer and StreamAnswer, which set it.
struct Response {
  Head head;
  std::variant<std::string, std::unique_ptr<BodySource>> body;
};

// A head of `status` for an answer to a request of HTTP `version` (10, 11).
Head MakeHead(beast_http::status status, unsigned version);
// `body` as a whole, framed by its length; an answer of a status without a
// body (1xx, 204, 304) gets neither a body nor a length.
Response TextAnswer(Head head, std::string body = {});
// A body from `source`: of `length` bytes when known, else chunked (HTTP/1.1)
// or ended by closing the connection (HTTP/1.0).
Response StreamAnswer(Head head, std::unique_ptr<BodySource> source,
                      std::optional<std::uint64_t> length);

// One layer of the control channel. Runs on the connection's I/O thread: work
// that may block goes to a lane (platform/lane) and is awaited there.
using Handler = std::function<boost::asio::awaitable<Response>(const Request&)>;

}  // namespace orvane::platform::http
