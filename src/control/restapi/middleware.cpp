/*
 * Implements the layers wrapped around the API handler. Each layer is a lambda that keeps the next
 * handler and calls a coroutine, which either answers the request itself or awaits next and
 * adjusts the answer. SetupGlobalMiddleware nests the layers so that a request passes CORS, then
 * the 401 challenge, then the UI paths, then the diagnostics, before it reaches the API. Answers
 * come back out the same way, so the CORS headers and the challenge are added to answers from
 * every inner layer.
 */
#include "control/restapi/middleware.h"

#include <string>
#include <utility>

#include "control/restapi/diagnostics.h"
#include "control/restapi/operations/router.h"

namespace orvane::control::restapi {

namespace {

namespace http = boost::beast::http;
using boost::asio::awaitable;
using platform::http::MakeHead;
using platform::http::TextAnswer;

bool IsGetOrHead(const Request& request) {
  return request.method() == http::verb::get || request.method() == http::verb::head;
}

// The redirect of a path that names a folder without its final slash.
Response Redirect(const Request& request, std::string_view target) {
  Head head = MakeHead(http::status::found, request.version());
  head.set(http::field::location, target);
  // HEAD gets the same content type a GET would, but only GET gets the link body; other methods
  // get neither.
  if (IsGetOrHead(request)) {
    head.set(http::field::content_type, "text/html; charset=utf-8");
  }
  std::string body;
  if (request.method() == http::verb::get) {
    body = "<a href=\"" + std::string(target) + "\">Found</a>.\n";
  }
  return TextAnswer(std::move(head), std::move(body));
}

Response Definition(const Request& request, std::string_view spec) {
  Head head = MakeHead(http::status::ok, request.version());
  head.set(http::field::content_type, "application/json");
  return TextAnswer(std::move(head), std::string(spec));  // with the document's length
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // A text shorter than the prefix yields a shorter substr and so does not match.
  return text.substr(0, prefix.size()) == prefix;
}

awaitable<Response> Cors(const Handler& next, const Request& request) {
  // Only the exact method word: Beast keeps other spellings as unknown.
  if (request.method() == http::verb::options) {
    Head head = MakeHead(http::status::ok, request.version());
    SetCorsHeaders(head);
    // The preflight never reaches the inner layers, so no authentication or route check sees it.
    co_return TextAnswer(std::move(head));
  }
  Response answer = co_await next(request);
  // These are set after the inner layers have answered, so they replace any values an inner layer
  // set.
  SetCorsHeaders(answer.head);
  co_return answer;
}

awaitable<Response> Unauthorized(const Handler& next, const Request& request) {
  Response answer = co_await next(request);
  if (answer.head.result() == http::status::unauthorized) {
    // set replaces an existing field, so a 401 never carries two challenges.
    answer.head.set(http::field::www_authenticate, "basic");
  }
  co_return answer;
}

awaitable<Response> Ui(const Handler& next, const UiFiles& files, const Request& request) {
  const std::string path = DecodedPath(request.target());
  // Exact paths are checked before the prefixes below, so /swagger/swagger.json is served from
  // spec even though it starts with /swagger/.
  if (path == "/swagger/swagger.json") {
    co_return Definition(request, files.spec);
  }
  if (path == "/swagger" || path == "/api/help") {
    co_return Redirect(request, "/swagger/");
  }
  if (path == "/ui") {
    co_return Redirect(request, "/ui/");
  }
  const bool web_file = StartsWith(path, "/swagger/") || StartsWith(path, "/ui/");
  // Without static_files, web paths fall through to the diagnostics and the API.
  if (web_file && files.static_files) {
    co_return files.static_files(request);
  }
  co_return co_await next(request);
}

}  // namespace

std::string DecodedPath(std::string_view target) {
  // The query is cut off first, so /ui/a%20b?x=1 decodes to "/ui/a b".
  const std::string_view escaped = target.substr(0, target.find('?'));
  // A malformed escape leaves the path as it came; it then matches no path
  // of these layers.
  return operations::Unescape(escaped).value_or(std::string(escaped));
}

void SetCorsHeaders(Head& head) {
  head.set("Access-Control-Allow-Origin", "*");
  head.set("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE");
  head.set("Access-Control-Allow-Headers",
           "Accept, Content-Type, Content-Length, Accept-Encoding, X-CSRF-Token, Authorization");
}

Handler CorsMiddleware(Handler next) {
  return [next = std::move(next)](const Request& request) { return Cors(next, request); };
}

Handler UnauthorizedMiddleware(Handler next) {
  return [next = std::move(next)](const Request& request) { return Unauthorized(next, request); };
}

Handler UiMiddleware(Handler next, UiFiles files) {
  return [next = std::move(next), files = std::move(files)](const Request& request) {
    return Ui(next, files, request);
  };
}

Handler SetupGlobalMiddleware(Handler api, UiFiles files, const Counters& counters,
                              platform::lane::Lane& blocking) {
  // The call is written innermost first: PprofMiddleware wraps the API directly, and
  // CorsMiddleware ends up outermost.
  return CorsMiddleware(UnauthorizedMiddleware(
      UiMiddleware(PprofMiddleware(std::move(api), counters, blocking), std::move(files))));
}

}  // namespace orvane::control::restapi
