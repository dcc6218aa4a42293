/*
 * Wires every REST operation of the API object to its handler and sets the basic-auth hook. Each
 * handler is built from the shared runtime. Most handlers are wrapped by OnLane with either the
 * reads lane or the blocking lane taken from `lanes`. A few are assigned unwrapped. The connection
 * test and logbook handlers are not wrapped but are given the reads lane themselves.
 */
#include "control/handler/register.h"

#include "control/handler/certificates.h"
#include "control/handler/comm_profile.h"
#include "control/handler/logbook.h"
#include "control/handler/mux_profile.h"
#include "control/handler/system.h"

namespace orvane::control::handler {

namespace ops = restapi::operations;
using ops::OnLane;

void RegisterHandlers(ops::OrvaneAPI& api, RuntimePtr runtime, Lanes lanes) {
  // Accepts every user name and password: the principal carries both, and the empty second member
  // reports no error, so this hook rejects no request by itself.
  api.BasicAuthAuth = [](const std::string& user, const std::string& password) {
    return ops::AuthResult{models::Principal{user, password}, std::nullopt};
  };
  platform::lane::Lane& reads = lanes.reads;
  platform::lane::Lane& blocking = lanes.blocking;
  // Saving, deleting, generating, requesting and renewing go on the blocking lane; listing,
  // fetching, info and activating go on the reads lane.
  api.CertificatesListCertificatesHandler = OnLane(reads, NewListCertificateHandler(runtime));
  api.CertificatesGenerateCertificateHandler =
      OnLane(blocking, NewGenerateCertificateHandler(runtime));
  api.CertificatesFetchCertificateHandler = OnLane(reads, NewFetchCertificateHandler(runtime));
  api.CertificatesInfoCertificateHandler = OnLane(reads, NewInfoCertificateHandler(runtime));
  api.CertificatesDeleteCertificateHandler = OnLane(blocking, NewDeleteCertificateHandler(runtime));
  // Unwrapped, like the two system fetch handlers below, so its Handle runs wherever the API
  // object calls it.
  api.CertificatesGetSmgwAutodetectHandler = NewGetSmgwAutodetectHandler(runtime);
  api.CertificatesSetSmgwAutodetectHandler = OnLane(blocking, NewSetSmgwAutodetectHandler(runtime));
  api.CertificatesRequestTLSCertHandler = OnLane(blocking, NewRequestTLSCertHandler(runtime));
  api.CertificatesRenewTLSCertHandler = OnLane(blocking, NewRenewTLSCertHandler(runtime));
  api.CommprofileListProfilesHandler = OnLane(reads, NewListCommunicationProfileHandler(runtime));
  api.CommprofileFetchProfileHandler = OnLane(reads, NewFetchCommunicationProfileHandler(runtime));
  api.CommprofileActivateProfileHandler =
      OnLane(reads, NewActivateCommunicationProfileHandler(runtime));
  api.CommprofileSaveProfileHandler = OnLane(blocking, NewSaveCommunicationProfileHandler(runtime));
  api.CommprofileDeleteProfileHandler =
      OnLane(blocking, NewDeleteCommunicationProfileHandler(runtime));
  // Not wrapped: the test handler receives the reads lane directly, as does the logbook handler at
  // the end.
  api.CommprofileTestProfileHandler = NewTestCommunicationProfileHandler(runtime, reads);
  api.MultiplexprofileListMuxProfilesHandler =
      OnLane(reads, NewListMultiplexProfileHandler(runtime));
  api.MultiplexprofileSaveMuxProfileHandler =
      OnLane(blocking, NewSaveMultiplexProfileHandler(runtime));
  api.MultiplexprofileFetchMuxProfileHandler =
      OnLane(reads, NewFetchMultiplexProfileHandler(runtime));
  api.MultiplexprofileActivateMuxProfileHandler =
      OnLane(reads, NewActivateMultiplexProfileHandler(runtime));
  api.MultiplexprofileDeleteMuxProfileHandler =
      OnLane(blocking, NewDeleteMultiplexProfileHandler(runtime));
  api.SystemFetchInfoHandler = NewFetchInfoHandler(runtime);
  api.SystemFetchSettingsHandler = NewFetchSettingsHandler(runtime);
  api.SystemSaveSettingsHandler = OnLane(blocking, NewSaveSettingsHandler(runtime));
  api.LogbookFetchLogbookHandler = NewFetchLogbookHandler(runtime, reads);
}

}  // namespace orvane::control::handler
