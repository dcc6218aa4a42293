// A signal that is raised once and can be awaited: the close signal of a
// handler. Raise is safe from any thread; Wait runs on the signal's strand.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

namespace orvane::connector {

class Signal {
 public:
  explicit Signal(boost::asio::any_io_executor strand);

  void Raise();
  bool Raised() const { return raised_.load(); }
  // Returns once the signal is raised, or when the awaiting coroutine is
  // cancelled. Never throws.
  boost::asio::awaitable<void> Wait();

 private:
  std::atomic<bool> raised_{false};
  // A timer that never expires on its own: raising cancels its waits.
  std::shared_ptr<boost::asio::steady_timer> timer_;
};

}  // namespace orvane::connector
