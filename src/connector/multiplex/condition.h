// A condition variable for coroutines that all run on one strand: waiters
// test their condition, wait, and test again after every NotifyAll.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

namespace orvane::connector::multiplex {

class Condition {
 public:
  explicit Condition(boost::asio::any_io_executor strand);

  // Returns after the next NotifyAll. A cancelled caller gets
  // operation_aborted thrown, as from any other wait.
  boost::asio::awaitable<void> Wait();
  // The same, but returns false once `deadline` has passed.
  boost::asio::awaitable<bool> WaitUntil(std::chrono::steady_clock::time_point deadline);
  // Waits while `busy` is true, through every NotifyAll, and is not ended by
  // the caller's cancellation: for a wait that must see its end (the writer
  // holding the caller's bytes). The caller still throws at its next
  // cancellable wait.
  boost::asio::awaitable<void> WaitToEnd(const bool& busy);
  void NotifyAll();

 private:
  // Never expires on its own: NotifyAll cancels its waits. Shared with the
  // deadline timers of WaitUntil, which may fire after the owner is gone.
  std::shared_ptr<boost::asio::steady_timer> timer_;
};

}  // namespace orvane::connector::multiplex
