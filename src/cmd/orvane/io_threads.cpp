/*
 * Runs one io_context on `count` threads; a work guard keeps it running until the destructor
 * releases it, stops it and joins.
 */
#include "cmd/orvane/io_threads.h"

namespace orvane::cmd {

IoThreads::IoThreads(unsigned count) : io_(static_cast<int>(count)), work_(io_.get_executor()) {
  for (unsigned i = 0; i < count; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

IoThreads::~IoThreads() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) {
    thread.join();
  }
}

}  // namespace orvane::cmd
