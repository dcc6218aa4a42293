// Run-time diagnostics of the process: /debug/vars (JSON figures: command
// line, memory, threads, uptime, the server's counters) and /debug/pprof/
// (an index, the command line, the allocator's heap state, the thread list
// and symbol lookup). Profiles this process cannot take (CPU, trace, thread
// creation, blocking) answer 501 at once. Nothing here shows the environment
// or the configuration.
#pragma once

#include "control/restapi/counters.h"
#include "platform/http/types.h"
#include "platform/lane/lane.h"

namespace orvane::control::restapi {

// Answers the exact diagnostics paths; every other path goes on to `next`.
// Pages that read files are made on `blocking`.
platform::http::Handler PprofMiddleware(platform::http::Handler next, const Counters& counters,
                                        platform::lane::Lane& blocking);

}  // namespace orvane::control::restapi
