// A gate that test handlers wait at until the test opens it; the test can
// also wait until a number of them have arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvane::testsupport {

class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // False when fewer than `count` have arrived within `timeout`.
  bool WaitForWaiters(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

}  // namespace orvane::testsupport
