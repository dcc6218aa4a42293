// Assembles the control channel's handler: the API's operations (with
// /swagger.json and /docs) behind the middleware chain, the web file store
// serving /ui/ and /swagger/.
#pragma once

#include "control/restapi/counters.h"
#include "control/restapi/operations/orvane_api.h"
#include "platform/http/types.h"
#include "platform/lane/lane.h"

namespace orvane::control::restapi {

// Sets the API's server shutdown hook (it does nothing) and returns the
// chain; `counters` are the server's, shown by /debug/vars; `blocking` is
// the lane of the layers' work that reads files.
platform::http::Handler ConfigureAPI(operations::OrvaneAPI& api, const Counters& counters,
                                     platform::lane::Lane& blocking);

}  // namespace orvane::control::restapi
