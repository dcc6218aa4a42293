// chronyd (Debian package chrony) as a real NTP peer for tests: a server
// that serves this machine's clock on 127.0.0.1, and a one-shot client that
// measures the offset of a server. Neither ever sets the clock: the server
// runs with -x (no clock control), the client with -Q (measure only). Each
// gets its whole configuration on the command line, its pid file in a
// folder of its own and no command socket, so nothing outside that folder
// is touched and no privilege beyond binding a loopback port is needed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/process/process.h"

namespace orvane::testsupport::chrony {

// A UDP port that is free on `address` at the moment of asking (the NTP
// tools take no port 0).
std::uint16_t FreeUdpPort(const std::string& address);

class Server {
 public:
  Server();  // chronyd serving on 127.0.0.1 at a free port
  std::uint16_t Port() const { return port_; }
  // What chronyd printed so far.
  std::string Output() const { return child_->Output(); }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Child> child_;
};

struct Measurement {
  // The offset of the server's clock against this machine's, as chronyd
  // measured it; nothing when no valid answer came within the time limit.
  std::optional<double> offsetSeconds;
  std::string output;  // what chronyd printed, for failure messages
};

// Asks the NTP server at `address`:`port` as `chronyd -Q` does and waits for
// its verdict (at most `limit`).
Measurement Measure(const std::string& address, std::uint16_t port,
                    std::chrono::seconds limit = std::chrono::seconds(40));

}  // namespace orvane::testsupport::chrony
