// The process's one I/O context with a few threads that run it. Networking
// runs here; blocking work (disk, key generation, dial tests) never does.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace orvane::platform::iopool {

class IoPool {
 public:
  explicit IoPool(unsigned threads);
  ~IoPool();  // Stop()
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  boost::asio::any_io_executor Executor() { return io_.get_executor(); }
  // Stops the context and joins the threads. Call it after every user of the
  // executor has stopped; never from one of its threads.
  void Stop();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace orvane::platform::iopool
