// Fills the API object's handler slots with the handlers of the operations,
// each holding the service runtime, and sets the basic-auth hook.
#pragma once

#include "control/handler/entry.h"
#include "control/restapi/operations/orvane_api.h"

namespace orvane::control::handler {

// BasicAuthAuth turns any user name and password into a principal: the PKI
// server, not this process, decides whether they are good.
void RegisterHandlers(restapi::operations::OrvaneAPI& api, RuntimePtr runtime);

}  // namespace orvane::control::handler
