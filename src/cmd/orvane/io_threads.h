// The process's one I/O context and the few threads that run it: the
// sockets, timers and strands of the control channel (and of the services
// that do network I/O) all live on it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

namespace orvane::cmd {

class IoThreads {
 public:
  explicit IoThreads(unsigned count);
  ~IoThreads();  // stops the context and joins its threads
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  boost::asio::any_io_executor Executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace orvane::cmd
