// Fills the API object's handler slots with the handlers of the operations,
// each holding the service runtime, and sets the basic-auth hook.
#pragma once

#include "control/handler/entry.h"
#include "control/restapi/operations/orvane_api.h"

namespace orvane::control::handler {

// BasicAuthAuth turns any user name and password into a principal: the PKI
// server, not this process, decides whether they are good. Handlers that
// only read the configuration run on the I/O thread; the rest on `lanes`
// (the connection test dials from the I/O thread, waiting without a thread).
void RegisterHandlers(restapi::operations::OrvaneAPI& api, RuntimePtr runtime, Lanes lanes);

}  // namespace orvane::control::handler
