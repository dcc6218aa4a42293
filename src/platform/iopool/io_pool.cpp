#include "platform/iopool/io_pool.h"

#include <pthread.h>

#include <algorithm>

#include "platform/log/logger.h"

namespace orvane::platform::iopool {

IoPool::IoPool(unsigned threads) {
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    auto& worker = *workers_.emplace_back(std::make_unique<Worker>());
    worker.thread = std::thread([&worker] {
      // Named for top, perf and the relay benchmark's CPU count.
      pthread_setname_np(pthread_self(), "orvane-io");
      // A handler that throws must not end the thread that runs the others.
      while (true) {
        try {
          worker.io.run();
          return;
        } catch (const std::exception& e) {
          log::Root().Error("An I/O task failed", {{"err", e.what()}});
        }
      }
    });
  }
}

IoPool::~IoPool() { Stop(); }

std::vector<boost::asio::any_io_executor> IoPool::Executors() {
  std::vector<boost::asio::any_io_executor> executors;
  for (auto& worker : workers_) executors.push_back(worker->io.get_executor());
  return executors;
}

void IoPool::Stop() {
  for (auto& worker : workers_) {
    worker->work.reset();
    // Whatever is still pending belongs to nobody any more.
    worker->io.stop();
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

}  // namespace orvane::platform::iopool
