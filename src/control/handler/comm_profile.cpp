#include "control/handler/comm_profile.h"

#include <algorithm>

#include "control/handler/check_failure.h"
#include "control/handler/service_errors.h"
#include "services/certmanager/certificate_checks.h"
#include "services/pki/tls_pki.h"
#include "services/profiles/profile_service.h"

namespace orvane::control::handler {

namespace ops = restapi::operations;
namespace profiles = services::profiles;

namespace {

class listCommunicationProfileEntry final : public RuntimeEntry<ops::ListProfilesHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::ListProfilesParams) override {
    auto profiles = runtime_->CommunicationProfileService->ListProfiles();
    for (auto& profile : profiles) runtime_->ConnectorService->UpdateState(profile);
    // std::string compares by byte value, shorter prefixes first.
    std::sort(profiles.begin(), profiles.end(), [](const auto& a, const auto& b) {
      return a.Name.value_or("") < b.Name.value_or("");
    });
    return ops::Respond<ops::ListProfilesOK>(std::move(profiles));
  }
};

class fetchCommunicationProfileEntry final : public RuntimeEntry<ops::FetchProfileHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::FetchProfileParams params) override {
    auto profile = runtime_->CommunicationProfileService->GetProfile(params.Name);
    if (!profile) {
      return MapError<ops::FetchProfileNotFound, void, ops::FetchProfileInternalServerError>(
          profile.error());
    }
    runtime_->ConnectorService->UpdateState(*profile);
    return ops::Respond<ops::FetchProfileOK>(std::move(profile).value());
  }
};

class activateCommunicationProfileEntry final : public RuntimeEntry<ops::ActivateProfileHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::ActivateProfileParams params) override {
    auto profile =
        runtime_->CommunicationProfileService->ActivateProfile(params.Name, params.Active);
    if (!profile) {
      return MapError<ops::ActivateProfileNotFound, void, ops::ActivateProfileInternalServerError>(
          profile.error());
    }
    // The switch happens later on the connector service's worker, so this
    // normally still shows the state from before it.
    runtime_->ConnectorService->UpdateState(*profile);
    return ops::Respond<ops::ActivateProfileOK>(std::move(profile).value());
  }
};

class saveCommunicationProfileEntry final : public RuntimeEntry<ops::SaveProfileHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;

  ops::ResponderPtr Handle(ops::SaveProfileParams params) override {
    const models::CommunicationProfile& profile = *params.Body;
    const models::CommunicationPeer& han = *profile.HanPeer;
    if (han.ExtCert != "AUTO") {
      if (auto error = services::certmanager::ValidateCertificate(han.ExtCert)) {
        return CheckFailure(kExternalCertificateNotOk, {error.Text()});
      }
    }
    // Every TLS start type uses the TLS client certificate as its own.
    const std::string alias =
        profile.IsTls() ? std::string(services::pki::kTlsClientAlias) : han.IntCert;
    if (!runtime_->CertificateManager->HasCertificate(alias)) {
      return CheckFailure(kInternalCertificateNotOk);
    }
    auto& service = *runtime_->CommunicationProfileService;
    if (profile.UseForNtp) {
      const auto ntp = service.GetNtpProfile();
      if (ntp && ntp->Name != profile.Name)
        return CheckFailure(profiles::ErrNtpProfileTaken.Text());
    }
    if (!service.ValidateMuxProfiles(profile)) {
      return CheckFailure(profiles::ErrProfilePortInUse.Text());
    }
    if (auto error = service.SaveProfile(profile)) {
      // A save that raced another one past the two rules above.
      if (error.Is(profiles::ErrNtpProfileTaken) || error.Is(profiles::ErrProfilePortInUse)) {
        return CheckFailure(error.Text());
      }
      return Failure<ops::SaveProfileInternalServerError>(error);
    }
    return ops::Respond<ops::SaveProfileNoContent>();
  }
};

class deleteCommunicationProfileEntry final : public RuntimeEntry<ops::DeleteProfileHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::DeleteProfileParams params) override {
    if (auto error = runtime_->CommunicationProfileService->DeleteProfile(params.Name)) {
      return MapError<ops::DeleteProfileNotFound, void, ops::DeleteProfileInternalServerError>(
          error);
    }
    return ops::Respond<ops::DeleteProfileNoContent>();
  }
};

class testCommunicationProfileEntry final : public RuntimeEntry<ops::TestProfileHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::TestProfileParams params) override {
    auto results = runtime_->CommunicationProfileService->TestProfile(params.Name);
    if (!results) {
      return MapError<ops::TestProfileNotFound, void, ops::TestProfileInternalServerError>(
          results.error());
    }
    return ops::Respond<ops::TestProfileOK>(std::move(results).value());
  }
};

}  // namespace

std::shared_ptr<ops::ListProfilesHandler> NewListCommunicationProfileHandler(RuntimePtr runtime) {
  return NewEntry<listCommunicationProfileEntry>(std::move(runtime));
}
std::shared_ptr<ops::FetchProfileHandler> NewFetchCommunicationProfileHandler(RuntimePtr runtime) {
  return NewEntry<fetchCommunicationProfileEntry>(std::move(runtime));
}
std::shared_ptr<ops::ActivateProfileHandler> NewActivateCommunicationProfileHandler(
    RuntimePtr runtime) {
  return NewEntry<activateCommunicationProfileEntry>(std::move(runtime));
}
std::shared_ptr<ops::SaveProfileHandler> NewSaveCommunicationProfileHandler(RuntimePtr runtime) {
  return NewEntry<saveCommunicationProfileEntry>(std::move(runtime));
}
std::shared_ptr<ops::DeleteProfileHandler> NewDeleteCommunicationProfileHandler(
    RuntimePtr runtime) {
  return NewEntry<deleteCommunicationProfileEntry>(std::move(runtime));
}
std::shared_ptr<ops::TestProfileHandler> NewTestCommunicationProfileHandler(RuntimePtr runtime) {
  return NewEntry<testCommunicationProfileEntry>(std::move(runtime));
}

}  // namespace orvane::control::handler
