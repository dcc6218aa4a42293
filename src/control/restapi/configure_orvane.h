// Assembles the control channel's handler: the API's operations (with
// /swagger.json and /docs) behind the middleware chain, the web file store
// serving /ui/ and /swagger/.
#pragma once

#include "control/restapi/counters.h"
#include "control/restapi/operations/orvane_api.h"
#include "platform/http/types.h"

namespace orvane::control::restapi {

// Sets the API's server shutdown hook (it does nothing) and returns the
// chain; `counters` are the server's, shown by /debug/vars.
platform::http::Handler ConfigureAPI(operations::OrvaneAPI& api, const Counters& counters);

}  // namespace orvane::control::restapi
