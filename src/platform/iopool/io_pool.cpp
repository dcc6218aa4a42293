#include "platform/iopool/io_pool.h"

#include <pthread.h>

#include "platform/log/logger.h"

namespace orvane::platform::iopool {

IoPool::IoPool(unsigned threads) : work_(io_.get_executor()) {
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      // Named for top, perf and the relay benchmark's CPU count.
      pthread_setname_np(pthread_self(), "orvane-io");
      // A handler that throws must not end the thread that runs the others.
      while (true) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          log::Root().Error("An I/O task failed", {{"err", e.what()}});
        }
      }
    });
  }
}

IoPool::~IoPool() { Stop(); }

void IoPool::Stop() {
  work_.reset();
  // Whatever is still pending belongs to nobody any more.
  io_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace orvane::platform::iopool
