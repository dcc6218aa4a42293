/*
 * Receives SIGINT and SIGTERM through an asio signal_set run on its own thread. The first signal
 * requests stop on the stop_source, each later one calls the stored callback, and the wait is
 * re-armed after every signal.
 */
#include "cmd/orvane/stop_signal.h"

#include <csignal>

namespace orvane::cmd {

StopSignals::StopSignals() : signals_(io_, SIGINT, SIGTERM) {
  // Armed before the thread starts, so run() has a pending wait and does not return at once.
  Arm();
  receiver_ = std::thread([this] { io_.run(); });
}

void StopSignals::Arm() {
  signals_.async_wait([this](const boost::system::error_code& ec, int) {
    if (ec) return;  // the destructor cancelled the wait
    if (!source_.stop_requested()) {
      source_.request_stop();  // runs the stop callbacks here
    } else {
      std::function<void()> later;
      {
        std::lock_guard lock(mutex_);
        later = later_;
      }
      if (later) later();
    }
    Arm();
  });
}

StopSignals::~StopSignals() {
  io_.stop();
  receiver_.join();
}

void StopSignals::OnLaterSignals(std::function<void()> on_signal) {
  std::lock_guard lock(mutex_);
  later_ = std::move(on_signal);
}

}  // namespace orvane::cmd
