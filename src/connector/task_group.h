// The tasks of one multiplex connection, counted so that the connection's
// handling can wait until every one of them has ended (its listeners closed,
// its sockets gone) before the CLS channel dials again.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

#include "platform/log/logger.h"

namespace orvane::connector {

class TaskGroup : public std::enable_shared_from_this<TaskGroup> {
 public:
  // Wait() runs on `strand`.
  explicit TaskGroup(boost::asio::any_io_executor strand);

  // Runs `task` on `executor` as one of the group's tasks; an exception that
  // escapes it is logged with `what` (a cancellation is not). The task is
  // cancelled through `slot` when one is given.
  void Spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task,
             platform::log::Logger log, std::string what, boost::asio::cancellation_slot slot = {});
  // Returns once no task of the group runs. Not cut short by a cancellation
  // of the awaiting coroutine: whoever waits here must outlast the tasks.
  boost::asio::awaitable<void> Wait();

 private:
  void Done();

  std::atomic<int> running_{0};
  boost::asio::steady_timer wake_;  // never expires; cancelled when running_ reaches 0
};

}  // namespace orvane::connector
