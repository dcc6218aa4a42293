#include "cmd/orvane/stop_signal.h"

#include <csignal>

namespace orvane::cmd {

StopSignals::StopSignals() : signals_(io_, SIGINT, SIGTERM) {}

void StopSignals::Wait() {
  signals_.async_wait([](const boost::system::error_code&, int) {});
  io_.run();
}

}  // namespace orvane::cmd
