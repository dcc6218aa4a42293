#include "cmd/orvane/stop_signal.h"

#include <csignal>

namespace orvane::cmd {

StopSignals::StopSignals() : signals_(io_, SIGINT, SIGTERM) {
  signals_.async_wait([this](const boost::system::error_code& ec, int) {
    if (ec) return;  // the destructor cancelled the wait
    // Stop callbacks run here, outside the lock; taking the lock afterwards
    // makes sure that a Wait() between its check and its sleep is woken.
    source_.request_stop();
    { std::lock_guard lock(mutex_); }
    arrived_.notify_all();
  });
  receiver_ = std::thread([this] { io_.run(); });
}

StopSignals::~StopSignals() {
  io_.stop();
  receiver_.join();
}

void StopSignals::Wait() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [this] { return source_.stop_requested(); });
}

}  // namespace orvane::cmd
