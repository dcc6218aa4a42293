/*
 * Binds each system operation's parameters from a Binder: every one keeps the request pointer, and
 * SaveSettings also reads its body.
 */
#include "control/restapi/operations/system.h"

namespace orvane::control::restapi::operations {

void FetchInfoParams::BindRequest(Binder& binder) { HTTPRequest = &binder.request(); }

void FetchSettingsParams::BindRequest(Binder& binder) { HTTPRequest = &binder.request(); }

void SaveSettingsParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  binder.Body(Body);
}

}  // namespace orvane::control::restapi::operations
