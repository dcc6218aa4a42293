// The routing context: routes a request to its operation and gives the
// operations what they share (authentication, content checks, the error
// writer and answer writing). Made once from the analysed definition and the
// API object; only read while serving.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string_view>

#include "control/models/system.h"
#include "control/models/validation.h"
#include "control/restapi/operations/api_error.h"
#include "control/restapi/operations/binder.h"
#include "control/restapi/operations/responder.h"
#include "control/restapi/operations/router.h"
#include "control/restapi/operations/spec.h"
#include "platform/http/types.h"

namespace orvane::control::restapi::operations {

class OrvaneAPI;

// The outcome of authenticating a request: a principal, or the failure to
// answer with (neither: no principal).
struct AuthResult {
  std::optional<models::Principal> principal;
  std::optional<APIError> error;
};

// The operation part of one route: binds, calls the handler, writes the answer.
class RouteHandler {
 public:
  virtual ~RouteHandler() = default;
  virtual boost::asio::awaitable<platform::http::Response> ServeHTTP(
      const platform::http::Request& request, const RouteMatch& route) = 0;
};

class Context {
 public:
  explicit Context(const OrvaneAPI& api);

  // Routes and serves one request, answering 404 and 405 itself.
  boost::asio::awaitable<platform::http::Response> RouteAndServe(
      const platform::http::Request& request) const;

  const OperationSpec& Operation(std::string_view operation_id) const;
  const models::FormatRegistry& Formats() const;
  // The runtime's checks of the body's media type and of "Accept".
  std::optional<APIError> CheckContent(const platform::http::Request& request,
                                       const OperationSpec& operation,
                                       std::optional<Consumer>& consumer) const;
  // Runs the authenticators of the operation's security schemes and the authorizer.
  AuthResult Authorize(const platform::http::Request& request,
                       const OperationSpec& operation) const;
  platform::http::Response ServeError(const platform::http::Request& request,
                                      const OperationSpec& operation, const APIError& error) const;
  // Sets the negotiated "Content-Type" and lets the responder write.
  platform::http::Response Respond(const platform::http::Request& request,
                                   const OperationSpec& operation, Responder& responder) const;

 private:
  const OrvaneAPI& api_;
  Router router_;
};

// The basic credentials of an "Authorization" header, when it holds any.
std::optional<models::Principal> BasicCredentials(const platform::http::Request& request);

}  // namespace orvane::control::restapi::operations
