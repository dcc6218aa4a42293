/*
 * Serves the communication profile operations by calling the runtime's profile service and, where
 * a profile is shown, the connector service's UpdateState on it before it is returned. Saving runs
 * its checks in a fixed order and stops at the first that fails with a 422 check failure. Only the
 * connection test has an asynchronous path: it looks the targets up on the reads lane, then dials
 * them, counting running tests in an atomic so that at most kMaxDialTests dial at once.
 */
#include "control/handler/comm_profile.h"

#include <algorithm>
#include <atomic>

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
    // UpdateState runs on every profile of the list before the sort.
    for (auto& profile : profiles) runtime_->ConnectorService->UpdateState(profile);
    // std::string compares by byte value, shorter prefixes first.
    std::sort(profiles.begin(), profiles.end(), [](const auto& a, const auto& b) {
      // Profiles without a name sort as the empty string, so first; std::sort is not stable, so
      // profiles of equal name come in no fixed order.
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
    // Only the exact text "AUTO" skips the external certificate check; any other value, empty
    // included, must validate, and its error text goes into the 422 details.
    if (han.ExtCert != "AUTO") {
      if (auto error = services::certmanager::ValidateCertificate(han.ExtCert)) {
        return CheckFailure(kExternalCertificateNotOk, {error.Text()});
      }
    }
    // Every TLS start type uses the TLS client certificate as its own.
    const std::string alias =
        profile.IsTls() ? std::string(services::pki::kTlsClientAlias) : han.IntCert;
    // This check answers only the fixed text, with no details; for TLS profiles the peer's IntCert
    // is not looked at.
    if (!runtime_->CertificateManager->HasCertificate(alias)) {
      return CheckFailure(kInternalCertificateNotOk);
    }
    auto& service = *runtime_->CommunicationProfileService;
    if (profile.UseForNtp) {
      // Only one profile may serve NTP: the profile that already holds the role passes when saved
      // again under its own name, any other name is refused.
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
      // Any other save failure is an internal error, passed on with the service's error.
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
  // The reads lane is held by reference, so it must outlive this entry.
  testCommunicationProfileEntry(RuntimePtr runtime, platform::lane::Lane& reads)
      : RuntimeEntry(std::move(runtime)), reads_(reads) {}

  // The blocking path does lookup and dials in one service call and is not counted against
  // kMaxDialTests; only the asynchronous path counts.
  ops::ResponderPtr Handle(ops::TestProfileParams params) override {
    return Answer(runtime_->CommunicationProfileService->TestProfile(params.Name));
  }

  boost::asio::awaitable<ops::ResponderPtr> HandleAsync(ops::TestProfileParams params) override {
    const auto& service = *runtime_->CommunicationProfileService;
    // A failed lookup is answered here, before a test slot is taken.
    auto targets = co_await reads_.Run([&] { return service.TestTargets(params.Name); });
    if (!targets) co_return Answer(std::move(targets));
    // fetch_add gives the count before this test: with 16 dialing, the seventeenth sees 16, gives
    // its slot back and is refused with Busy without dialing.
    if (running_.fetch_add(1) >= kMaxDialTests) {
      running_.fetch_sub(1);
      throw platform::lane::Busy("connection tests: " + std::to_string(kMaxDialTests) +
                                 " in progress");
    }
    // A throwing dial gives its slot back before rethrowing; without this every failed dial would
    // leave the count one higher, and after kMaxDialTests of them every test would be refused.
    try {
      co_await service.DialTargets(*targets);
    } catch (...) {
      running_.fetch_sub(1);
      throw;
    }
    running_.fetch_sub(1);
    // The results handed to DialTargets are the ones answered.
    co_return Answer(std::move(targets));
  }

 private:
  static ops::ResponderPtr Answer(
      platform::error::Result<std::vector<models::CommunicationTestResult>> results) {
    if (!results) {
      return MapError<ops::TestProfileNotFound, void, ops::TestProfileInternalServerError>(
          results.error());
    }
    return ops::Respond<ops::TestProfileOK>(std::move(results).value());
  }

  platform::lane::Lane& reads_;
  // Tests of this handler instance now dialing, shared by every request it serves.
  std::atomic<std::size_t> running_{0};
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
std::shared_ptr<ops::TestProfileHandler> NewTestCommunicationProfileHandler(
    RuntimePtr runtime, platform::lane::Lane& reads) {
  // Built directly, not through NewEntry, which passes only the runtime and not the lane.
  return std::make_shared<testCommunicationProfileEntry>(std::move(runtime), reads);
}

}  // namespace orvane::control::handler
