/*
 * Implements the system operations as small entries over the shared runtime. Each Handle makes one
 * call on runtime_->SystemService and turns the result into a responder, and each factory builds
 * its entry with NewEntry around the moved runtime. Fetching information or settings answers 200
 * with the service's value, while saving answers 204 or 400.
 */
#include "control/handler/system.h"

namespace orvane::control::handler {

namespace ops = restapi::operations;

namespace {

class fetchInfoEntry final : public RuntimeEntry<ops::FetchInfoHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::FetchInfoParams) override {
    return ops::Respond<ops::FetchInfoOK>(runtime_->SystemService->SystemInformation());
  }
};

class fetchSettingsEntry final : public RuntimeEntry<ops::FetchSettingsHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::FetchSettingsParams) override {
    return ops::Respond<ops::FetchSettingsOK>(runtime_->SystemService->SystemSettings());
  }
};

class saveSettingsEntry final : public RuntimeEntry<ops::SaveSettingsHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::SaveSettingsParams params) override {
    // A truthy result from SaveSystemSettings answers 400 with no body, otherwise 204; the body is
    // dereferenced without a check, so it must be present.
    if (runtime_->SystemService->SaveSystemSettings(*params.Body)) {
      return ops::Respond<ops::SaveSettingsBadRequest>();
    }
    return ops::Respond<ops::SaveSettingsNoContent>();
  }
};

}  // namespace

std::shared_ptr<ops::FetchInfoHandler> NewFetchInfoHandler(RuntimePtr runtime) {
  return NewEntry<fetchInfoEntry>(std::move(runtime));
}

std::shared_ptr<ops::FetchSettingsHandler> NewFetchSettingsHandler(RuntimePtr runtime) {
  return NewEntry<fetchSettingsEntry>(std::move(runtime));
}

std::shared_ptr<ops::SaveSettingsHandler> NewSaveSettingsHandler(RuntimePtr runtime) {
  return NewEntry<saveSettingsEntry>(std::move(runtime));
}

}  // namespace orvane::control::handler
