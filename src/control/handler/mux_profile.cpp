/*
 * Serves the multiplex profile operations through the runtime's profile service, each addressed
 * within a communication profile by CommProfile and, for single entries, also by ClsType and
 * ClsID. Service errors map to the not-found, conflict or internal-server-error answer of the
 * operation. Saving checks the external certificate, the internal one and the ports before it
 * writes, each failure a 422 check failure, and answers a port clash found during the write the
 * same way.
 */
#include "control/handler/mux_profile.h"

#include <algorithm>

#include "control/handler/check_failure.h"
#include "control/handler/service_errors.h"
#include "services/certmanager/certificate_checks.h"
#include "services/profiles/profile_service.h"

namespace orvane::control::handler {

namespace ops = restapi::operations;
namespace profiles = services::profiles;

namespace {

class listMultiplexProfileEntry final : public RuntimeEntry<ops::ListMuxProfilesHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::ListMuxProfilesParams params) override {
    auto entries = runtime_->CommunicationProfileService->ListMuxProfiles(params.CommProfile);
    if (!entries) {
      return MapError<ops::ListMuxProfilesNotFound, ops::ListMuxProfilesConflict,
                      ops::ListMuxProfilesInternalServerError>(entries.error());
    }
    // std::string compares by byte value, shorter prefixes first.
    std::stable_sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) {
      // stable_sort keeps the service's order among entries of equal ClsType; an entry without
      // ClsType sorts as the empty string, before all others.
      return a.ClsType.value_or("") < b.ClsType.value_or("");
    });
    return ops::Respond<ops::ListMuxProfilesOK>(std::move(entries).value());
  }
};

class saveMultiplexProfileEntry final : public RuntimeEntry<ops::SaveMuxProfileHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::SaveMuxProfileParams params) override {
    const models::MultiplexProfile& entry = *params.Body;
    // An empty ExtCert skips the external check, where a communication profile skips it only for
    // "AUTO".
    if (!entry.ExtCert.empty()) {
      if (auto error = services::certmanager::ValidateCertificate(entry.ExtCert)) {
        return CheckFailure(kExternalCertificateNotOk, {error.Text()});
      }
    }
    // An empty IntCert needs no key pair; a named one must exist in the certificate manager.
    if (!entry.IntCert.empty() && !runtime_->CertificateManager->HasCertificate(entry.IntCert)) {
      return CheckFailure(kInternalCertificateNotOk);
    }
    auto& service = *runtime_->CommunicationProfileService;
    // The port rule is checked for the entry within params.CommProfile before anything is written.
    if (!service.ValidateMuxPorts(params.CommProfile, entry)) {
      return CheckFailure(profiles::ErrMuxPortInUse.Text());
    }
    if (auto error = service.SaveMuxProfile(params.CommProfile, entry)) {
      // A save that raced another one past the port rule.
      if (error.Is(profiles::ErrMuxPortInUse)) return CheckFailure(error.Text());
      // Other failures keep the three-way mapping: not found, conflict or 500.
      return MapError<ops::SaveMuxProfileNotFound, ops::SaveMuxProfileConflict,
                      ops::SaveMuxProfileInternalServerError>(error);
    }
    return ops::Respond<ops::SaveMuxProfileNoContent>();
  }
};

class fetchMultiplexProfileEntry final : public RuntimeEntry<ops::FetchMuxProfileHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::FetchMuxProfileParams params) override {
    auto entry = runtime_->CommunicationProfileService->GetMuxProfile(params.CommProfile,
                                                                      params.ClsType, params.ClsID);
    if (!entry) {
      return MapError<ops::FetchMuxProfileNotFound, ops::FetchMuxProfileConflict,
                      ops::FetchMuxProfileInternalServerError>(entry.error());
    }
    return ops::Respond<ops::FetchMuxProfileOK>(std::move(entry).value());
  }
};

class activateMultiplexProfileEntry final : public RuntimeEntry<ops::ActivateMuxProfileHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::ActivateMuxProfileParams params) override {
    // The entry the service returns after the switch is the answer body.
    auto entry = runtime_->CommunicationProfileService->ActivateMuxProfile(
        params.CommProfile, params.ClsType, params.ClsID, params.Active);
    if (!entry) {
      return MapError<ops::ActivateMuxProfileNotFound, ops::ActivateMuxProfileConflict,
                      ops::ActivateMuxProfileInternalServerError>(entry.error());
    }
    return ops::Respond<ops::ActivateMuxProfileOK>(std::move(entry).value());
  }
};

class deleteMultiplexProfileEntry final : public RuntimeEntry<ops::DeleteMuxProfileHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::DeleteMuxProfileParams params) override {
    // A falsy error means the entry was deleted, answered with 204 and no body.
    if (auto error = runtime_->CommunicationProfileService->DeleteMuxProfile(
            params.CommProfile, params.ClsType, params.ClsID)) {
      return MapError<ops::DeleteMuxProfileNotFound, ops::DeleteMuxProfileConflict,
                      ops::DeleteMuxProfileInternalServerError>(error);
    }
    return ops::Respond<ops::DeleteMuxProfileNoContent>();
  }
};

}  // namespace

// Each factory wraps a new entry holding a shared pointer to the same runtime.
std::shared_ptr<ops::ListMuxProfilesHandler> NewListMultiplexProfileHandler(RuntimePtr runtime) {
  return NewEntry<listMultiplexProfileEntry>(std::move(runtime));
}
std::shared_ptr<ops::SaveMuxProfileHandler> NewSaveMultiplexProfileHandler(RuntimePtr runtime) {
  return NewEntry<saveMultiplexProfileEntry>(std::move(runtime));
}
std::shared_ptr<ops::FetchMuxProfileHandler> NewFetchMultiplexProfileHandler(RuntimePtr runtime) {
  return NewEntry<fetchMultiplexProfileEntry>(std::move(runtime));
}
std::shared_ptr<ops::ActivateMuxProfileHandler> NewActivateMultiplexProfileHandler(
    RuntimePtr runtime) {
  return NewEntry<activateMultiplexProfileEntry>(std::move(runtime));
}
std::shared_ptr<ops::DeleteMuxProfileHandler> NewDeleteMultiplexProfileHandler(RuntimePtr runtime) {
  return NewEntry<deleteMultiplexProfileEntry>(std::move(runtime));
}

}  // namespace orvane::control::handler
