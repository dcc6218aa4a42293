/*
 * Builds the API object that owns every operation's handler slot and the shared hooks
 * (authentication, codecs, error writing) and turns it into one HTTP handler. The constructor
 * presets every slot listed in ForEachSlot to a 501 answer and every hook to a default, and
 * callers then replace what they implement. Serve runs Init, which creates the Context and then
 * one Operation per slot, keyed by method and path. It wraps the routed handler so that
 * /swagger.json and /docs are answered before routing. Validate names the hooks and slots that
 * have been left empty.
 */
#include "control/restapi/operations/orvane_api.h"

#include "control/restapi/operations/media.h"
#include "control/restapi/operations/route_table.h"

namespace orvane::control::restapi::operations {

using platform::error::Error;
using platform::http::Handler;
using platform::http::Request;
using platform::http::Response;
namespace beast_http = platform::http::beast_http;

namespace {

// The one security scheme that AuthenticatorsFor turns into an authenticator; any other scheme
// name gets none.
constexpr std::string_view kBasicScheme = "basicAuth";

// A linear search of the route table for the first entry with this operation id; null when there
// is none.
const RouteEntry* Route(std::string_view operation_id) {
  for (const auto& route : RouteTable()) {
    if (route.operation_id == operation_id) return &route;
  }
  return nullptr;
}

// The handler ignores its arguments and always answers NotImplementedResponder with the message,
// which the lambda owns.
template <class Params, class... Extra>
void PresetNotImplemented(std::shared_ptr<OperationHandler<Params, Extra...>>& slot,
                          std::string message) {
  slot = std::make_shared<OperationHandlerFunc<Params, Extra...>>(
      [message = std::move(message)](Params, Extra...) {
        return Respond<NotImplementedResponder>(message);
      });
}

// Turns a username and password check into an Authenticator. A request without basic credentials
// is refused with 401 before `authenticate` runs; otherwise that function's result is returned as
// it is.
Authenticator BasicAuthenticatorFrom(BasicAuthFunc authenticate) {
  return [authenticate = std::move(authenticate)](const Request& request) -> AuthResult {
    const auto credentials = BasicCredentials(request);
    if (!credentials) {
      return {std::nullopt,
              APIError{401, "unauthenticated for invalid credentials", {}, {}, "API"}};
    }
    return authenticate(credentials->Username, credentials->Password);
  };
}

// The API reference page. The viewer's files come from this service's own
// web file store, never from a public address; its validator is switched off,
// since it would send the definition to an outside host.
std::string DocsPage(const std::string& title) {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
         "</title>\n"
         "<link rel=\"stylesheet\" href=\"/swagger/swagger-ui.css\">\n</head>\n<body>\n"
         "<div id=\"swagger-ui\"></div>\n"
         "<script src=\"/swagger/swagger-ui-bundle.js\"></script>\n"
         "<script>SwaggerUIBundle({url: \"/swagger.json\", dom_id: \"#swagger-ui\", "
         "validatorUrl: null});</script>\n"
         "</body>\n</html>\n";
}

// The reader or writer of each media type: JSON's own, else a custom one.
template <class Codec>
std::map<std::string, Codec> CodecsFor(const std::vector<std::string>& media_types,
                                       const Codec& json,
                                       const std::map<std::string, Codec, std::less<>>& custom) {
  // Media types with neither the JSON codec nor a custom one are left out. With
  // ["application/json", "text/csv"] and no custom text/csv, only the JSON entry is returned. The
  // JSON comparison is exact and case-sensitive.
  std::map<std::string, Codec> out;
  for (const auto& type : media_types) {
    if (type == kJSONMediaType) {
      out[type] = json;
    } else if (const auto found = custom.find(type); found != custom.end()) {
      out[type] = found->second;
    }
  }
  return out;
}

// Writes a fixed body with the given Content-Type, ignoring any "Accept" negotiation.
Response Fixed(const Request& request, std::string_view content_type, std::string_view body) {
  ResponseWriter writer(request);
  writer.Header().set(beast_http::field::content_type, content_type);
  writer.Write(body);
  return std::move(writer).Finish();
}

// /swagger.json and /docs, or the operations.
boost::asio::awaitable<Response> ServeFixedOr(const OrvaneAPI& api, const Handler& routed,
                                              const std::string& docs, const Request& request) {
  const std::string_view target = request.target();
  // The query is cut off before matching, so "/docs?x=1" still serves the page.
  const std::string_view raw_path = target.substr(0, target.find('?'));
  // When unescaping fails, the raw path is matched instead.
  const std::string path = Unescape(raw_path).value_or(std::string(raw_path));
  if (path == "/swagger.json") co_return Fixed(request, kJSONMediaType, api.spec().raw);
  if (path == "/docs") co_return Fixed(request, "text/html; charset=utf-8", docs);
  // Any other path goes to the routed handler, including whatever the builder wrapped around it.
  co_return co_await routed(request);
}

}  // namespace

// The one list that pairs each operation id with its slot member. The constructor,
// initHandlerCache and Validate all walk it, so a slot missing here gets no preset, no route and
// no check.
template <class Visit>
void OrvaneAPI::ForEachSlot(Visit&& visit) {
  visit("activateMuxProfile", MultiplexprofileActivateMuxProfileHandler);
  visit("activateProfile", CommprofileActivateProfileHandler);
  visit("deleteCertificate", CertificatesDeleteCertificateHandler);
  visit("deleteMuxProfile", MultiplexprofileDeleteMuxProfileHandler);
  visit("deleteProfile", CommprofileDeleteProfileHandler);
  visit("fetchCertificate", CertificatesFetchCertificateHandler);
  visit("fetchInfo", SystemFetchInfoHandler);
  visit("fetchLogbook", LogbookFetchLogbookHandler);
  visit("fetchMuxProfile", MultiplexprofileFetchMuxProfileHandler);
  visit("fetchProfile", CommprofileFetchProfileHandler);
  visit("fetchSettings", SystemFetchSettingsHandler);
  visit("generateCertificate", CertificatesGenerateCertificateHandler);
  visit("getSmgwAutodetect", CertificatesGetSmgwAutodetectHandler);
  visit("infoCertificate", CertificatesInfoCertificateHandler);
  visit("listCertificates", CertificatesListCertificatesHandler);
  visit("listMuxProfiles", MultiplexprofileListMuxProfilesHandler);
  visit("listProfiles", CommprofileListProfilesHandler);
  visit("renewTlsCert", CertificatesRenewTLSCertHandler);
  visit("requestTlsCert", CertificatesRequestTLSCertHandler);
  visit("saveMuxProfile", MultiplexprofileSaveMuxProfileHandler);
  visit("saveProfile", CommprofileSaveProfileHandler);
  visit("saveSettings", SystemSaveSettingsHandler);
  visit("setSmgwAutodetect", CertificatesSetSmgwAutodetectHandler);
  visit("testProfile", CommprofileTestProfileHandler);
}

template <class Visit>
void OrvaneAPI::ForEachSlot(Visit&& visit) const {
  // Reuses the non-const walk but hands each slot on as a const reference, so a visitor cannot
  // replace it.
  const_cast<OrvaneAPI*>(this)->ForEachSlot(
      [&](std::string_view id, const auto& slot) { visit(id, slot); });
}

OrvaneAPI::OrvaneAPI(std::shared_ptr<const Spec> spec)
    : spec_(std::move(spec)), formats_(&models::FormatRegistry::Default()) {
  BasicAuthenticator = BasicAuthenticatorFrom;
  JSONConsumer = operations::JSONConsumer();
  JSONProducer = operations::JSONProducer();
  // The default check refuses every request with 501 until a real check is set.
  BasicAuthAuth = [](const std::string&, const std::string&) -> AuthResult {
    return {std::nullopt,
            APIError{501, "basic auth  (basicAuth) has not yet been implemented", {}, {}, {}}};
  };
  // The default authorizer admits every authenticated principal.
  APIAuthorizer = [](const Request&, const models::Principal&) -> std::optional<APIError> {
    return std::nullopt;
  };
  ServeError = WriteError;
  PreServerShutdown = [] {};
  ServerShutdown = [] {};
  // Route(id) is dereferenced, so every id above needs an entry in the route table.
  ForEachSlot([](std::string_view id, auto& slot) {
    const RouteEntry* route = Route(id);
    PresetNotImplemented(
        slot, "operation " + QualifiedOperationName(*route) + " has not yet been implemented");
  });
}

std::shared_ptr<RouteHandler> OrvaneAPI::HandlerFor(std::string_view method,
                                                    std::string_view path) const {
  // Upper-casing the method lets "get" find handlers stored under "GET".
  std::string upper(method);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto by_method = handlers_.find(upper);
  if (by_method == handlers_.end()) return nullptr;
  // "/" is looked up as "", matching the key that AddRoute stores.
  const auto found = by_method->second.find(std::string(path == "/" ? "" : path));
  return found == by_method->second.end() ? nullptr : found->second;
}

std::map<std::string, Consumer> OrvaneAPI::ConsumersFor(
    const std::vector<std::string>& media_types) const {
  return CodecsFor(media_types, JSONConsumer, customConsumers_);
}

std::map<std::string, Producer> OrvaneAPI::ProducersFor(
    const std::vector<std::string>& media_types) const {
  return CodecsFor(media_types, JSONProducer, customProducers_);
}

std::map<std::string, Authenticator> OrvaneAPI::AuthenticatorsFor(
    const std::vector<std::string>& schemes) const {
  std::map<std::string, Authenticator> out;
  for (const auto& scheme : schemes) {
    // The authenticator wraps BasicAuthAuth as it is when this runs, so a check assigned later is
    // seen only by later calls.
    if (scheme == kBasicScheme) out[scheme] = BasicAuthenticator(BasicAuthAuth);
  }
  return out;
}

// Every operation gets the same error writer; the operation id is ignored.
ServeErrorFunc OrvaneAPI::ServeErrorFor(std::string_view) const { return ServeError; }

// Created on first use and then kept; each Operation holds a reference to this Context, so it has
// to outlive the handlers.
Context& OrvaneAPI::Context() {
  if (!context_) context_ = std::make_unique<class Context>(*this);
  return *context_;
}

// An operation id that the definition does not have gets no route and no error.
template <class Params, class... Extra>
void OrvaneAPI::AddRoute(std::string_view operation_id,
                         const std::shared_ptr<OperationHandler<Params, Extra...>>& slot) {
  const OperationSpec* operation = spec_->Operation(operation_id);
  if (operation == nullptr) return;
  // A later slot with the same method and path replaces the earlier handler.
  handlers_[operation->method][operation->path == "/" ? "" : operation->path] =
      std::make_shared<Operation<Params, Extra...>>(Context(), *operation, slot);
}

void OrvaneAPI::initHandlerCache() {
  // Creates the Context before any Operation is built.
  Context();
  ForEachSlot([this](std::string_view id, const auto& slot) { AddRoute(id, slot); });
}

void OrvaneAPI::Init() {
  // Routes are built only while handlers_ is empty, so repeated calls to Serve do not rebuild
  // them.
  if (handlers_.empty()) initHandlerCache();
}

Handler OrvaneAPI::Serve(Builder builder) {
  Init();
  // A set Middleware replaces everything below: the builder, routing and the fixed pages are all
  // skipped.
  if (Middleware) return Middleware(builder);
  // shared_from_this requires this object to be owned by a shared_ptr, as NewOrvaneAPI makes it;
  // the captured pointer keeps the API alive as long as the handler.
  auto self = shared_from_this();
  Handler routed = [self](const Request& request) {
    return self->Context().RouteAndServe(request);
  };
  if (builder) routed = builder(routed);
  // The docs page is rendered once, here, from the definition's title.
  return [self, routed = std::move(routed), docs = DocsPage(spec_->title)](const Request& request) {
    return ServeFixedOr(*self, routed, docs, request);
  };
}

Error OrvaneAPI::Validate() const {
  std::vector<std::string> missing;
  if (!JSONConsumer) missing.push_back("JSONConsumer");
  if (!JSONProducer) missing.push_back("JSONProducer");
  if (!BasicAuthAuth) missing.push_back("BasicAuthAuth");
  // Reports only slots that were reset to null after the constructor preset them.
  ForEachSlot([&](std::string_view id, const auto& slot) {
    if (slot) return;
    const RouteEntry* route = Route(id);
    missing.push_back(std::string(route->tag) + "." + OperationTypeName(id) + "Handler");
  });
  if (missing.empty()) return {};
  std::string names;
  // Joins the names with ", ", putting no separator before the first.
  for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
  return Error::New("missing registration: " + names);
}

std::shared_ptr<OrvaneAPI> NewOrvaneAPI(std::shared_ptr<const Spec> spec) {
  // make_shared gives the shared ownership that Serve's shared_from_this needs.
  return std::make_shared<OrvaneAPI>(std::move(spec));
}

}  // namespace orvane::control::restapi::operations
