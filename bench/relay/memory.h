// Memory per forwarded TLS connection: our direct-TLS channels (each with a
// TLS context of its own, built by the service's code) beside a stunnel
// client, from VmRSS in /proc: per connection idle and busy (the growth
// from a few warm-up connections to that many more, so one-time costs do
// not count), and whether resident memory comes back to the idle figure
// within 30 s after a burst on every connection, the connections still open.
#pragma once

#include <vector>

namespace orvane::bench::relay {

// Prints the figures for each count of connections, ours and stunnel's in
// turn; returns the process's exit code. Call it first thing: it forks the
// peers before any thread exists.
int MemoryPerConnection(const std::vector<int>& counts);

}  // namespace orvane::bench::relay
