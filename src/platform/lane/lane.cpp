/*
 * Creates the lane's thread pool on first use, posts tasks no caller awaits, and admits awaited
 * tasks against the capacity; load_ rises when a task is taken and falls when its wrapper finishes
 * running it.
 */
#include "platform/lane/lane.h"

namespace orvane::platform::lane {

Lane::Lane(std::string name, unsigned threads, std::size_t capacity)
    : name_(std::move(name)), threads_(threads == 0 ? 1 : threads), capacity_(capacity) {}

Lane::~Lane() {
  if (pool_) pool_->join();
}

boost::asio::thread_pool& Lane::Pool() {
  // call_once makes concurrent first callers create exactly one pool.
  std::call_once(started_, [this] { pool_.emplace(threads_); });
  return *pool_;
}

void Lane::Post(std::function<void()> task) {
  load_.fetch_add(1, std::memory_order_relaxed);
  boost::asio::post(Pool(), [this, task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // Nobody waits for it; it has nowhere to report to.
    }
    load_.fetch_sub(1, std::memory_order_relaxed);
  });
}

void Lane::Take() {
  // Counting first and undoing on refusal keeps the check exact under concurrency: with capacity 2
  // and load 2, before is 2, so the task is refused and load returns to 2.
  const std::size_t before = load_.fetch_add(1, std::memory_order_relaxed);
  if (capacity_ != 0 && before >= capacity_) {
    load_.fetch_sub(1, std::memory_order_relaxed);
    throw Busy(name_ + ": " + std::to_string(capacity_) + " tasks in progress");
  }
}

}  // namespace orvane::platform::lane
