#include "cmd/orvane/stop_signal.h"

#include <csignal>

namespace orvane::cmd {

StopSignals::StopSignals() : signals_(io_, SIGINT, SIGTERM) {}

int StopSignals::Wait() {
  int received = 0;
  signals_.async_wait([&](const boost::system::error_code&, int signo) { received = signo; });
  io_.run();
  return received;
}

}  // namespace orvane::cmd
