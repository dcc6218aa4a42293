// A condition variable for coroutines that all run on one strand: waiters
// test their condition, wait, and test again after every NotifyAll.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

namespace orvane::connector::multiplex {

class Condition {
 public:
  explicit Condition(boost::asio::any_io_executor strand);
  // Wakes the waiters left, as a NotifyAll would.
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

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
  // Resumes every waiter on the strand (posted, never inside the caller).
  void NotifyAll();

 private:
  struct Waiters;
  // One wait for the next NotifyAll; `cancellable`: the caller's
  // cancellation ends it too.
  boost::asio::awaitable<void> Next(bool cancellable);

  // Shared with the deadline timers of WaitUntil and the cancellation
  // handlers, which may run after the owner is gone.
  std::shared_ptr<Waiters> waiters_;
};

}  // namespace orvane::connector::multiplex
