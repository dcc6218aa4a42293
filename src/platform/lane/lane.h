// A lane: a few threads of their own for work that blocks (disk writes, key
// generation, exchanges with slow peers, reads that wait on a lock such work
// holds), so that it never runs on an I/O thread. A caller waits without
// holding its thread: Run suspends the calling coroutine and resumes it on
// its own executor with the result.
//
// A lane is bounded twice: by its threads, and by the tasks it takes at once
// (running and waiting); a task beyond that is refused with Busy at once, so
// that a flood of slow requests cannot hold every connection of a server.
// Threads start with the first task (an idle process keeps none) and are
// joined by the destructor.
#pragma once

#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace orvane::platform::lane {

// The lane has as many tasks as it takes.
class Busy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Lane {
 public:
  // `capacity` 0: no bound on the tasks taken.
  Lane(std::string name, unsigned threads, std::size_t capacity = 0);
  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Runs `task` on one of the lane's threads and returns its result (or
  // throws what it threw) to the caller, on the caller's executor. Throws
  // Busy without running it when the lane is full.
  template <class Task>
  boost::asio::awaitable<std::invoke_result_t<Task&>> Run(Task task);

  // Runs `task` on the lane without waiting for it (nor for the bound): for
  // work of the lane's own owner, which no caller waits on.
  void Post(std::function<void()> task);

  // Tasks taken and not yet finished.
  std::size_t Load() const { return load_.load(std::memory_order_relaxed); }
  const std::string& Name() const { return name_; }

 private:
  boost::asio::thread_pool& Pool();
  void Take();

  const std::string name_;
  const unsigned threads_;
  const std::size_t capacity_;
  std::atomic<std::size_t> load_{0};
  std::once_flag started_;
  std::optional<boost::asio::thread_pool> pool_;
};

template <class Task>
boost::asio::awaitable<std::invoke_result_t<Task&>> Lane::Run(Task task) {
  using Result = std::invoke_result_t<Task&>;
  using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
  Take();
  auto initiation = [this, &task](auto completion) {
    // The caller's context has work while the task runs (it is not seen by
    // the context otherwise, and a context without work stops running).
    auto resume = boost::asio::prefer(boost::asio::get_associated_executor(completion),
                                      boost::asio::execution::outstanding_work.tracked);
    boost::asio::post(Pool(), [this, &task, resume = std::move(resume),
                               completion = std::move(completion)]() mutable {
      std::exception_ptr failure;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<Result>) {
          task();
          value.emplace();
        } else {
          value.emplace(task());
        }
      } catch (...) {
        failure = std::current_exception();
      }
      load_.fetch_sub(1, std::memory_order_relaxed);
      boost::asio::dispatch(resume, [completion = std::move(completion), failure,
                                     value = std::move(value)]() mutable {
        std::move(completion)(failure, std::move(value));
      });
    });
  };
  std::optional<Value> value =
      co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                           void(std::exception_ptr, std::optional<Value>)>(
          initiation, boost::asio::use_awaitable);
  if constexpr (!std::is_void_v<Result>) co_return std::move(*value);
}

}  // namespace orvane::platform::lane
