// An API object whose every slot records what it was called with and answers
// 204, for tests of routing and binding through the whole runtime.
#pragma once

#include <memory>
#include <string>

#include "control/restapi/operations/orvane_api.h"
#include "control/restapi/operations/route_table.h"
#include "support/http/exchange.h"

namespace orvane::control::restapi::operations {

// "<operationId> name=value ..." of the bound parameters.
template <class Params>
std::string Describe(const Params& p) {
  // Each field that Params has is appended as " name=value", in this function's fixed order rather
  // than the route's. For example, Alias "x" with Outform "der" gives " alias=x outform=der", and
  // activateMuxProfile lists active before comm_profile.
  std::string out;
  const auto add = [&](const char* name, const std::string& value) {
    out += std::string(" ") + name + "=" + value;
  };
  // The requires-expression tests for the member at compile time, so this one template serves
  // every parameter type and skips the fields a type lacks.
  if constexpr (requires { p.Alias; }) add("alias", p.Alias);
  if constexpr (requires { p.Outform; }) add("outform", p.Outform);
  if constexpr (requires { p.Active; }) add("active", p.Active ? "true" : "false");
  if constexpr (requires { p.Name; }) add("name", p.Name);
  // Field names are written in snake_case here, as in "comm_profile=p" in the routing table.
  if constexpr (requires { p.CommProfile; }) add("comm_profile", p.CommProfile);
  if constexpr (requires { p.ClsType; }) add("cls_type", p.ClsType);
  if constexpr (requires { p.ClsID; }) add("cls_id", p.ClsID);
  // From and To are optional; an absent value prints "-", as in "fetchLogbook from=- to=x y".
  if constexpr (requires { p.From; }) add("from", p.From.value_or("-"));
  if constexpr (requires { p.To; }) add("to", p.To.value_or("-"));
  // A null body prints "-"; otherwise the body is printed in the form MarshalBinary gives it.
  if constexpr (requires { p.Body; }) add("body", p.Body ? p.Body->MarshalBinary() : "-");
  return out;
}

class EchoAPI {
 public:
  EchoAPI() {
    auto spec = LoadEmbeddedSpec();
    // A spec that fails to load stops construction with its error text, so no test runs against a
    // half-built API.
    if (!spec) throw std::runtime_error(spec.error().Text());
    api_ = NewOrvaneAPI(*spec);
    // Each call replaces one operation's handler slot with a recorder that reports the given
    // operation id.
    Echo(api_->MultiplexprofileActivateMuxProfileHandler, "activateMuxProfile");
    Echo(api_->CommprofileActivateProfileHandler, "activateProfile");
    Echo(api_->CertificatesDeleteCertificateHandler, "deleteCertificate");
    Echo(api_->MultiplexprofileDeleteMuxProfileHandler, "deleteMuxProfile");
    Echo(api_->CommprofileDeleteProfileHandler, "deleteProfile");
    Echo(api_->CertificatesFetchCertificateHandler, "fetchCertificate");
    Echo(api_->SystemFetchInfoHandler, "fetchInfo");
    Echo(api_->LogbookFetchLogbookHandler, "fetchLogbook");
    Echo(api_->MultiplexprofileFetchMuxProfileHandler, "fetchMuxProfile");
    Echo(api_->CommprofileFetchProfileHandler, "fetchProfile");
    Echo(api_->SystemFetchSettingsHandler, "fetchSettings");
    Echo(api_->CertificatesGenerateCertificateHandler, "generateCertificate");
    Echo(api_->CertificatesGetSmgwAutodetectHandler, "getSmgwAutodetect");
    Echo(api_->CertificatesInfoCertificateHandler, "infoCertificate");
    Echo(api_->CertificatesListCertificatesHandler, "listCertificates");
    Echo(api_->MultiplexprofileListMuxProfilesHandler, "listMuxProfiles");
    Echo(api_->CommprofileListProfilesHandler, "listProfiles");
    Echo(api_->CertificatesRenewTLSCertHandler, "renewTlsCert");
    Echo(api_->CertificatesRequestTLSCertHandler, "requestTlsCert");
    Echo(api_->MultiplexprofileSaveMuxProfileHandler, "saveMuxProfile");
    Echo(api_->CommprofileSaveProfileHandler, "saveProfile");
    Echo(api_->SystemSaveSettingsHandler, "saveSettings");
    Echo(api_->CertificatesSetSmgwAutodetectHandler, "setSmgwAutodetect");
    Echo(api_->CommprofileTestProfileHandler, "testProfile");
    // Any user name and password are accepted and become the principal, whose Username a secured
    // operation reports as "user=".
    api_->BasicAuthAuth = [](const std::string& user, const std::string& password) {
      return AuthResult{models::Principal{user, password}, std::nullopt};
    };
    // The handler is made last, once every slot and the authenticator are in place.
    handler_ = api_->Serve();
  }

  // Sends the request; `seen` then holds what the handler was called with
  // (empty when it was not called).
  testsupport::Answer Send(const testsupport::Sent& sent) {
    // Clearing first means that a request which reaches no handler, such as a 404 or 405, leaves
    // seen() empty.
    seen_.clear();
    return testsupport::Exchange(handler_, sent);
  }
  const std::string& seen() const { return seen_; }

 private:
  template <class Params, class... Extra>
  void Echo(std::shared_ptr<OperationHandler<Params, Extra...>>& slot, std::string id) {
    // The recorder captures `this`, so the EchoAPI must stay where it is and outlive every use of
    // handler_.
    slot = std::make_shared<OperationHandlerFunc<Params, Extra...>>(
        [this, id](Params params, Extra... extra) {
          seen_ = id + Describe(params);
          if constexpr (sizeof...(Extra) > 0) {
            // The comma fold yields the last extra argument, which is taken as the caller's
            // principal; with no principal the user prints as "-".
            const OptionalPrincipal principal = (extra, ...);
            seen_ += " user=" + (principal ? principal->Username : std::string("-"));
          }
          // Every operation answers 204 with no body, whatever its parameters.
          return Respond<EmptyResponder<204>>();
        });
  }

  // Owns the handler slots that Echo fills in.
  std::shared_ptr<OrvaneAPI> api_;
  platform::http::Handler handler_;
  // The record of the last handler call, "<operationId>" followed by Describe's output and, for
  // secured operations, the user.
  std::string seen_;
};

}  // namespace orvane::control::restapi::operations
