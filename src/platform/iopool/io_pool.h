// The process's I/O threads: one io_context per thread, each run by its own
// thread alone. Networking runs here; blocking work (disk, key generation,
// dial tests) never does.
//
// Why one context per thread rather than one context shared by the threads:
// a connection's work lives on one strand, so it can never use two threads at
// once, yet on a shared context every completion it posts may wake the other
// thread (an eventfd write and epoll_ctl, then a futex hand-over) just to run
// the next step of the same connection. A context with one thread (and
// concurrency hint 1) runs that next step itself. Connections are spread
// across the contexts instead (see connector::Connector), so several busy
// connections still use several cores.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace orvane::platform::iopool {

class IoPool {
 public:
  // `threads` contexts (at least one), each with its thread.
  explicit IoPool(unsigned threads);
  ~IoPool();  // Stop()
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  // The first context: for what has no reason to be spread (the control
  // channel's listener and sessions, the NTP bridge).
  boost::asio::any_io_executor Executor() { return workers_.front()->io.get_executor(); }
  // Every context, one per thread: for spreading connections across them.
  std::vector<boost::asio::any_io_executor> Executors();
  // Stops the contexts and joins the threads. Call it after every user of the
  // executors has stopped; never from one of its threads.
  void Stop();

 private:
  struct Worker {
    Worker() : io(1), work(io.get_executor()) {}
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace orvane::platform::iopool
