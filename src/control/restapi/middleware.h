// The layers in front of the REST API, outermost first: cross-origin headers,
// the authentication challenge of every 401, the web files and the API
// definition, the diagnostics. Each layer either answers a request itself or
// hands it to the next one. No layer logs requests.
#pragma once

#include <functional>
#include <string_view>

#include "control/restapi/counters.h"
#include "platform/http/types.h"
#include "platform/lane/lane.h"

namespace orvane::control::restapi {

using platform::http::Handler;
using platform::http::Head;
using platform::http::Request;
using platform::http::Response;

// The three permissive cross-origin headers, replacing any set before. The
// server's own answers (a request it refused to read) carry them too.
void SetCorsHeaders(Head& head);

// Cross-origin headers on every answer; any OPTIONS request is answered 200
// without body at once, whatever the path.
Handler CorsMiddleware(Handler next);

// Every 401 carries exactly one "WWW-Authenticate: basic".
Handler UnauthorizedMiddleware(Handler next);

struct UiFiles {
  // The API definition, served at /swagger/swagger.json (must outlive the
  // layer).
  std::string_view spec;
  // Serves GET and HEAD of /ui/... and /swagger/... from the web file store
  // (in memory: it answers at once); without it those paths go on to the
  // next layer.
  std::function<Response(const Request&)> static_files;
};

// /swagger/swagger.json, the redirects of /swagger, /api/help and /ui, and
// the web files.
Handler UiMiddleware(Handler next, UiFiles files);

// The whole chain around the API's handler; `blocking` is the lane for the
// diagnostics that read files.
Handler SetupGlobalMiddleware(Handler api, UiFiles files, const Counters& counters,
                              platform::lane::Lane& blocking);

// The request's path, percent-decoded, without the query.
std::string DecodedPath(std::string_view target);

}  // namespace orvane::control::restapi
