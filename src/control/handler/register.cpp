#include "control/handler/register.h"

#include "control/handler/certificates.h"
#include "control/handler/comm_profile.h"
#include "control/handler/logbook.h"
#include "control/handler/mux_profile.h"
#include "control/handler/system.h"

namespace orvane::control::handler {

namespace ops = restapi::operations;

void RegisterHandlers(ops::OrvaneAPI& api, RuntimePtr runtime) {
  api.BasicAuthAuth = [](const std::string& user, const std::string& password) {
    return ops::AuthResult{models::Principal{user, password}, std::nullopt};
  };
  api.CertificatesListCertificatesHandler = NewListCertificateHandler(runtime);
  api.CertificatesGenerateCertificateHandler = NewGenerateCertificateHandler(runtime);
  api.CertificatesFetchCertificateHandler = NewFetchCertificateHandler(runtime);
  api.CertificatesInfoCertificateHandler = NewInfoCertificateHandler(runtime);
  api.CertificatesDeleteCertificateHandler = NewDeleteCertificateHandler(runtime);
  api.CertificatesGetSmgwAutodetectHandler = NewGetSmgwAutodetectHandler(runtime);
  api.CertificatesSetSmgwAutodetectHandler = NewSetSmgwAutodetectHandler(runtime);
  api.CertificatesRequestTLSCertHandler = NewRequestTLSCertHandler(runtime);
  api.CertificatesRenewTLSCertHandler = NewRenewTLSCertHandler(runtime);
  api.CommprofileListProfilesHandler = NewListCommunicationProfileHandler(runtime);
  api.CommprofileFetchProfileHandler = NewFetchCommunicationProfileHandler(runtime);
  api.CommprofileActivateProfileHandler = NewActivateCommunicationProfileHandler(runtime);
  api.CommprofileSaveProfileHandler = NewSaveCommunicationProfileHandler(runtime);
  api.CommprofileDeleteProfileHandler = NewDeleteCommunicationProfileHandler(runtime);
  api.CommprofileTestProfileHandler = NewTestCommunicationProfileHandler(runtime);
  api.MultiplexprofileListMuxProfilesHandler = NewListMultiplexProfileHandler(runtime);
  api.MultiplexprofileSaveMuxProfileHandler = NewSaveMultiplexProfileHandler(runtime);
  api.MultiplexprofileFetchMuxProfileHandler = NewFetchMultiplexProfileHandler(runtime);
  api.MultiplexprofileActivateMuxProfileHandler = NewActivateMultiplexProfileHandler(runtime);
  api.MultiplexprofileDeleteMuxProfileHandler = NewDeleteMultiplexProfileHandler(runtime);
  api.SystemFetchInfoHandler = NewFetchInfoHandler(runtime);
  api.SystemFetchSettingsHandler = NewFetchSettingsHandler(runtime);
  api.SystemSaveSettingsHandler = NewSaveSettingsHandler(runtime);
  api.LogbookFetchLogbookHandler = NewFetchLogbookHandler(runtime);
}

}  // namespace orvane::control::handler
