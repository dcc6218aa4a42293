// The type families of the system operations.
// Per operation: its parameters (bound in the order of the route table), the
// handler interface and function adapter, the HTTP handler and one responder
// per answer a handler can give.
#pragma once

#include <optional>
#include <string>

#include "control/models/system.h"
#include "control/restapi/operations/binder.h"
#include "control/restapi/operations/operation.h"
#include "control/restapi/operations/responder.h"
#include "platform/http/types.h"

namespace orvane::control::restapi::operations {

struct FetchInfoParams {
  const platform::http::Request* HTTPRequest = nullptr;

  void BindRequest(Binder& binder);
};
using FetchInfoHandler = OperationHandler<FetchInfoParams>;
using FetchInfoHandlerFunc = OperationHandlerFunc<FetchInfoParams>;
using FetchInfo = Operation<FetchInfoParams>;
using FetchInfoOK = PayloadResponder<200, models::SystemInformation>;

struct FetchSettingsParams {
  const platform::http::Request* HTTPRequest = nullptr;

  void BindRequest(Binder& binder);
};
using FetchSettingsHandler = OperationHandler<FetchSettingsParams>;
using FetchSettingsHandlerFunc = OperationHandlerFunc<FetchSettingsParams>;
using FetchSettings = Operation<FetchSettingsParams>;
using FetchSettingsOK = PayloadResponder<200, models::SystemSettings>;

struct SaveSettingsParams {
  const platform::http::Request* HTTPRequest = nullptr;
  std::optional<models::SystemSettings> Body;

  void BindRequest(Binder& binder);
};
using SaveSettingsHandler = OperationHandler<SaveSettingsParams>;
using SaveSettingsHandlerFunc = OperationHandlerFunc<SaveSettingsParams>;
using SaveSettings = Operation<SaveSettingsParams>;
using SaveSettingsNoContent = EmptyResponder<204>;
using SaveSettingsBadRequest = EmptyResponder<400>;

}  // namespace orvane::control::restapi::operations
