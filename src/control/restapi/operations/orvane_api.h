// The API object of the control channel: one handler slot per operation, the
// hooks the entry point sets, and Serve, which returns the handler of the
// operations (plus /swagger.json and /docs) for the server's middleware chain.
//
//   auto spec = LoadEmbeddedSpec();            // "Failed loading swagger" on error
//   auto api = NewOrvaneAPI(*spec);
//   api->SystemFetchInfoHandler = ...;         // or handler::RegisterHandlers
//   platform::http::Handler serve = api->Serve();
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control/models/system.h"
#include "control/models/validation.h"
#include "control/restapi/operations/api_error.h"
#include "control/restapi/operations/binder.h"
#include "control/restapi/operations/certificates.h"
#include "control/restapi/operations/commprofile.h"
#include "control/restapi/operations/context.h"
#include "control/restapi/operations/logbook.h"
#include "control/restapi/operations/multiplexprofile.h"
#include "control/restapi/operations/responder.h"
#include "control/restapi/operations/spec.h"
#include "control/restapi/operations/system.h"
#include "platform/error/error.h"
#include "platform/http/types.h"

namespace orvane::control::restapi::operations {

// Wraps the operations' handler (the server passes one that changes nothing).
using Builder = std::function<platform::http::Handler(platform::http::Handler)>;
// Checks a request against one security scheme.
using Authenticator = std::function<AuthResult(const platform::http::Request&)>;
// (user name, password) -> principal or failure.
using BasicAuthFunc = std::function<AuthResult(const std::string&, const std::string&)>;
using ServeErrorFunc =
    std::function<platform::http::Response(const platform::http::Request&, const APIError&)>;

class OrvaneAPI : public std::enable_shared_from_this<OrvaneAPI> {
 public:
  explicit OrvaneAPI(std::shared_ptr<const Spec> spec);
  OrvaneAPI(const OrvaneAPI&) = delete;
  OrvaneAPI& operator=(const OrvaneAPI&) = delete;

 private:
  std::shared_ptr<const Spec> spec_;
  std::unique_ptr<class Context> context_;
  // method -> path template -> the operation's HTTP handler
  std::map<std::string, std::map<std::string, std::shared_ptr<RouteHandler>>> handlers_;
  const models::FormatRegistry* formats_;
  std::map<std::string, Consumer, std::less<>> customConsumers_;
  std::map<std::string, Producer, std::less<>> customProducers_;
  std::string defaultConsumes_ = "application/json";
  std::string defaultProduces_ = "application/json";

 public:
  // Replaces the handler that Serve builds; unset.
  std::function<platform::http::Handler(Builder)> Middleware;
  // Builds the basic authenticator from BasicAuthAuth.
  std::function<Authenticator(BasicAuthFunc)> BasicAuthenticator;
  Consumer JSONConsumer;
  Producer JSONProducer;
  // Default: fails with 501 "basic auth  (basicAuth) has not yet been implemented".
  BasicAuthFunc BasicAuthAuth;
  // Allows every authenticated principal.
  std::function<std::optional<APIError>(const platform::http::Request&, const models::Principal&)>
      APIAuthorizer;

  std::shared_ptr<ActivateMuxProfileHandler> MultiplexprofileActivateMuxProfileHandler;
  std::shared_ptr<ActivateProfileHandler> CommprofileActivateProfileHandler;
  std::shared_ptr<DeleteCertificateHandler> CertificatesDeleteCertificateHandler;
  std::shared_ptr<DeleteMuxProfileHandler> MultiplexprofileDeleteMuxProfileHandler;
  std::shared_ptr<DeleteProfileHandler> CommprofileDeleteProfileHandler;
  std::shared_ptr<FetchCertificateHandler> CertificatesFetchCertificateHandler;
  std::shared_ptr<FetchInfoHandler> SystemFetchInfoHandler;
  std::shared_ptr<FetchLogbookHandler> LogbookFetchLogbookHandler;
  std::shared_ptr<FetchMuxProfileHandler> MultiplexprofileFetchMuxProfileHandler;
  std::shared_ptr<FetchProfileHandler> CommprofileFetchProfileHandler;
  std::shared_ptr<FetchSettingsHandler> SystemFetchSettingsHandler;
  std::shared_ptr<GenerateCertificateHandler> CertificatesGenerateCertificateHandler;
  std::shared_ptr<GetSmgwAutodetectHandler> CertificatesGetSmgwAutodetectHandler;
  std::shared_ptr<InfoCertificateHandler> CertificatesInfoCertificateHandler;
  std::shared_ptr<ListCertificatesHandler> CertificatesListCertificatesHandler;
  std::shared_ptr<ListMuxProfilesHandler> MultiplexprofileListMuxProfilesHandler;
  std::shared_ptr<ListProfilesHandler> CommprofileListProfilesHandler;
  std::shared_ptr<RenewTLSCertHandler> CertificatesRenewTLSCertHandler;
  std::shared_ptr<RequestTLSCertHandler> CertificatesRequestTLSCertHandler;
  std::shared_ptr<SaveMuxProfileHandler> MultiplexprofileSaveMuxProfileHandler;
  std::shared_ptr<SaveProfileHandler> CommprofileSaveProfileHandler;
  std::shared_ptr<SaveSettingsHandler> SystemSaveSettingsHandler;
  std::shared_ptr<SetSmgwAutodetectHandler> CertificatesSetSmgwAutodetectHandler;
  std::shared_ptr<TestProfileHandler> CommprofileTestProfileHandler;

  // Writes the runtime's failures: the error writer.
  ServeErrorFunc ServeError;
  // Run around the server's stop; both do nothing by default.
  std::function<void()> PreServerShutdown;
  std::function<void()> ServerShutdown;
  // The control channel's log; the entry point sets it. Receives the
  // formatted message.
  std::function<void(std::string_view)> Logger;

  // The slot's HTTP handler for an upper-case method and a path template
  // ("/" is looked up as the empty text); null when the cache has none.
  std::shared_ptr<RouteHandler> HandlerFor(std::string_view method, std::string_view path) const;
  // "application/json" maps to the JSON reader or writer; other media types
  // only through the custom maps.
  std::map<std::string, Consumer> ConsumersFor(const std::vector<std::string>& media_types) const;
  std::map<std::string, Producer> ProducersFor(const std::vector<std::string>& media_types) const;
  // Only the scheme named "basicAuth" gets an authenticator.
  std::map<std::string, Authenticator> AuthenticatorsFor(
      const std::vector<std::string>& schemes) const;
  ServeErrorFunc ServeErrorFor(std::string_view operation_id) const;
  const models::FormatRegistry& Formats() const { return *formats_; }
  const std::string& DefaultConsumes() const { return defaultConsumes_; }
  const std::string& DefaultProduces() const { return defaultProduces_; }
  const Spec& spec() const { return *spec_; }

  // The routing context, made on first use.
  class Context& Context();
  // Fills the route cache when it is still empty.
  void Init();
  // Init, then the handler of the operations, /swagger.json and /docs
  // (Middleware(builder) when Middleware is set). The handler keeps the API
  // object alive; slots set after this call are not seen.
  platform::http::Handler Serve(Builder builder = {});

  // "missing registration: ..." naming every unset hook and slot; no error
  // when everything is set.
  platform::error::Error Validate() const;

 private:
  void initHandlerCache();
  // Calls visit(operation id, slot) for each slot, in slot order.
  template <class Visit>
  void ForEachSlot(Visit&& visit);
  template <class Visit>
  void ForEachSlot(Visit&& visit) const;
  template <class Params, class... Extra>
  void AddRoute(std::string_view operation_id,
                const std::shared_ptr<OperationHandler<Params, Extra...>>& slot);
};

// A new API object over an analysed definition (one that passed
// CheckRouteTable) with every default in place:
// each slot answers 501 "operation <Tag><Operation> has not yet been implemented".
std::shared_ptr<OrvaneAPI> NewOrvaneAPI(std::shared_ptr<const Spec> spec);

}  // namespace orvane::control::restapi::operations
