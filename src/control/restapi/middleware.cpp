#include "control/restapi/middleware.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>
#include <utility>

#include "control/restapi/diagnostics.h"
#include "control/restapi/operations/router.h"

namespace orvane::control::restapi {

namespace {

namespace http = boost::beast::http;

bool IsGetOrHead(const Request& request) {
  return request.method() == http::verb::get || request.method() == http::verb::head;
}

// The redirect of a path that names a folder without its final slash.
Response Redirect(const Request& request, std::string_view target) {
  http::response<http::string_body> answer(http::status::found, request.version());
  answer.set(http::field::location, target);
  if (IsGetOrHead(request)) {
    answer.set(http::field::content_type, "text/html; charset=utf-8");
  }
  if (request.method() == http::verb::get) {
    answer.body() = "<a href=\"" + std::string(target) + "\">Found</a>.\n";
  }
  answer.prepare_payload();
  return answer;
}

Response Definition(const Request& request, std::string_view spec) {
  http::response<http::string_body> answer(http::status::ok, request.version());
  answer.set(http::field::content_type, "application/json");
  answer.body() = std::string(spec);
  answer.prepare_payload();  // the Content-Length of the document
  return answer;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string DecodedPath(std::string_view target) {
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
  return [next = std::move(next)](const Request& request) -> Response {
    // Only the exact method word: Beast keeps other spellings as unknown.
    if (request.method() == http::verb::options) {
      http::response<http::empty_body> answer(http::status::ok, request.version());
      SetCorsHeaders(answer.base());
      answer.content_length(0);
      return answer;
    }
    return EditHead(next(request), SetCorsHeaders);
  };
}

Handler UnauthorizedMiddleware(Handler next) {
  return [next = std::move(next)](const Request& request) -> Response {
    return EditHead(next(request), [](Head& head) {
      if (head.result() == http::status::unauthorized) {
        head.set(http::field::www_authenticate, "basic");
      }
    });
  };
}

Handler UiMiddleware(Handler next, UiFiles files) {
  return [next = std::move(next), files = std::move(files)](const Request& request) -> Response {
    const std::string path = DecodedPath(request.target());
    if (path == "/swagger/swagger.json") {
      return Definition(request, files.spec);
    }
    if (path == "/swagger" || path == "/api/help") {
      return Redirect(request, "/swagger/");
    }
    if (path == "/ui") {
      return Redirect(request, "/ui/");
    }
    const bool web_file = StartsWith(path, "/swagger/") || StartsWith(path, "/ui/");
    if (web_file && files.static_files) {
      return files.static_files(request);
    }
    return next(request);
  };
}

Handler SetupGlobalMiddleware(Handler api, UiFiles files, const Counters& counters) {
  return CorsMiddleware(UnauthorizedMiddleware(
      UiMiddleware(PprofMiddleware(std::move(api), counters), std::move(files))));
}

}  // namespace orvane::control::restapi
