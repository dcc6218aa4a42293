/*
 * Routes a request to its operation handler and serves the runtime's shared steps around it. The
 * router is built once from the route table, keeping only operations the spec defines.
 * RouteAndServe turns a router miss into 404 or 405 and otherwise awaits the handler. Handlers
 * call back here for their operation spec, content checks, authorization, error writing and
 * responses. Basic credentials are parsed from "Authorization" with a strict base64 decoder.
 */
#include "control/restapi/operations/context.h"

#include <stdexcept>

#include "control/restapi/operations/media.h"
#include "control/restapi/operations/orvane_api.h"
#include "control/restapi/operations/route_table.h"

namespace orvane::control::restapi::operations {

using platform::http::Request;
using platform::http::Response;
namespace beast_http = platform::http::beast_http;

namespace {

std::vector<Router::Route> RoutesOf(const Spec& spec) {
  std::vector<Router::Route> routes;
  // Routes follow the route table's sequence, and table entries whose operation the spec lacks are
  // skipped.
  for (const auto& entry : RouteTable()) {
    if (const OperationSpec* operation = spec.Operation(entry.operation_id)) {
      routes.push_back({operation->method, operation->path});
    }
  }
  return routes;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Only padded base64 is accepted: every group is four characters, so "TWE" fails while "TWE="
  // decodes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned value = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      value <<= 6;
      if (c == '=') {
        // Padding only at the very end, at most two.
        if (i + 4 != text.size() || j < 2) return std::nullopt;
        ++padding;
        continue;
      }
      // A data character after '=' is rejected.
      if (padding > 0) return std::nullopt;
      const auto index = kAlphabet.find(c);
      if (index == std::string_view::npos) return std::nullopt;
      value |= static_cast<unsigned>(index);
    }
    out += static_cast<char>((value >> 16) & 0xff);
    // One '=' leaves two output bytes and two '=' leave one; the padded bits are never emitted.
    if (padding < 2) out += static_cast<char>((value >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(value & 0xff);
  }
  return out;
}

}  // namespace

std::optional<models::Principal> BasicCredentials(const Request& request) {
  const auto header = request.find(beast_http::field::authorization);
  if (header == request.end()) return std::nullopt;
  const std::string_view value = header->value();
  // The scheme match ignores letter case but needs exactly one space after it.
  constexpr std::string_view kPrefix = "basic ";
  if (value.size() < kPrefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(value[i])) != kPrefix[i]) return std::nullopt;
  }
  const auto decoded = DecodeBase64(value.substr(kPrefix.size()));
  if (!decoded) return std::nullopt;
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  // The split is at the first colon, so the password may contain colons, and an empty user name is
  // accepted.
  return models::Principal{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

Context::Context(const OrvaneAPI& api) : api_(api), router_(RoutesOf(api.spec())) {}

boost::asio::awaitable<Response> Context::RouteAndServe(const Request& request) const {
  const std::string_view target = request.target();
  // The path is escaped without the query, so "/a?b=1" is looked up as "/a".
  const std::string escaped = EscapedPath(target.substr(0, target.find('?')));
  const std::string_view method = request.method_string();
  const auto result = router_.Lookup(method, escaped);
  if (!result.match) {
    const APIError error =
        result.allowed.empty() ? NotFound(escaped) : MethodNotAllowed(method, result.allowed);
    co_return api_.ServeError(request, error);
  }
  const auto handler = api_.HandlerFor(method, result.match->path_template);
  if (!handler) co_return api_.ServeError(request, NotFound(escaped));
  co_return co_await handler->ServeHTTP(request, *result.match);
}

// Throws std::logic_error for an id the spec lacks, instead of returning null.
const OperationSpec& Context::Operation(std::string_view operation_id) const {
  const OperationSpec* operation = api_.spec().Operation(operation_id);
  if (operation == nullptr) {
    throw std::logic_error("operation " + std::string(operation_id) + " is not defined");
  }
  return *operation;
}

const models::FormatRegistry& Context::Formats() const { return api_.Formats(); }

std::optional<APIError> Context::CheckContent(const Request& request,
                                              const OperationSpec& operation,
                                              std::optional<Consumer>& consumer) const {
  // The lookup asks the API for the operation's consumers on every call. The first registered type
  // that admits the body's media type supplies the reader.
  MediaTypes media{[&](std::string_view media_type) -> std::optional<Consumer> {
    const auto consumers = api_.ConsumersFor(operation.consumes);
    for (const auto& [type, reader] : consumers) {
      if (MediaTypeAllowed(media_type, std::vector<std::string>{type})) return reader;
    }
    return std::nullopt;
  }};
  return operations::CheckContent(request, operation, media, consumer);
}

AuthResult Context::Authorize(const Request& request, const OperationSpec& operation) const {
  std::optional<APIError> last_error;
  // Schemes are tried in the spec's sequence. An error is remembered and the next scheme is tried,
  // and a scheme without a principal is passed over. For example, if scheme A errors and scheme B
  // yields no principal, A's error is returned.
  for (const auto& [scheme, authenticate] : api_.AuthenticatorsFor(operation.security)) {
    AuthResult result = authenticate(request);
    if (result.error) {
      last_error = result.error;
      continue;
    }
    if (!result.principal) continue;
    // Only the first authenticated principal reaches the API authorizer, and its refusal ends the
    // search.
    if (auto refused = api_.APIAuthorizer(request, *result.principal))
      return {std::nullopt, refused};
    return result;
  }
  if (last_error) return {std::nullopt, last_error};
  // Reached when no scheme errored and none produced a principal, including an operation with no
  // schemes.
  return {std::nullopt, APIError{401, "unauthenticated for invalid credentials", {}, {}, {}}};
}

Response Context::ServeError(const Request& request, const OperationSpec& operation,
                             const APIError& error) const {
  return api_.ServeErrorFor(operation.id)(request, error);
}

Response Context::Respond(const Request& request, const OperationSpec& operation,
                          Responder& responder) const {
  const auto accept = request.find(beast_http::field::accept);
  const std::string_view accept_value =
      accept == request.end() ? std::string_view() : std::string_view(accept->value());
  // The same negotiation as in CheckContent, so a request that passed there gets an admitted type
  // here.
  const std::string media_type = NegotiateContentType(accept_value, operation.produces);
  const auto producers = api_.ProducersFor(operation.produces);
  const auto chosen = producers.find(media_type);
  // Without an admitted type the answer still is JSON, with an empty "Content-Type".
  const Producer& producer = chosen != producers.end() ? chosen->second : api_.JSONProducer;
  ResponseWriter writer(request);
  writer.Header().set(beast_http::field::content_type, media_type);
  responder.WriteResponse(writer, producer);
  return std::move(writer).Finish();
}

}  // namespace orvane::control::restapi::operations
