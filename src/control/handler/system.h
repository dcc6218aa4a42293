// Handlers of the system operations: device information and the gateway
// address setting.
#pragma once

#include <memory>

#include "control/handler/entry.h"
#include "control/restapi/operations/system.h"

namespace orvane::control::handler {

std::shared_ptr<restapi::operations::FetchInfoHandler> NewFetchInfoHandler(RuntimePtr runtime);
std::shared_ptr<restapi::operations::FetchSettingsHandler> NewFetchSettingsHandler(
    RuntimePtr runtime);
// Any failure to store the setting answers 400 without body.
std::shared_ptr<restapi::operations::SaveSettingsHandler> NewSaveSettingsHandler(
    RuntimePtr runtime);

}  // namespace orvane::control::handler
