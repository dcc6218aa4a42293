// Memory per forwarded TLS connection: our direct-TLS channels beside a
// stunnel client, each carrying `connections` connections that have moved
// data both ways, from VmRSS in /proc (the growth from a few connections to
// that many more, so one-time costs do not count).
#pragma once

namespace orvane::bench::relay {

// Prints the figures; returns the process's exit code. Call it first thing:
// it forks the peers before any thread exists.
int MemoryPerConnection(int connections);

}  // namespace orvane::bench::relay
