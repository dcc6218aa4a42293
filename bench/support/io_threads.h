// Benchmark plumbing: io_context threads whose CPU time is summed when they
// end, so that a benchmark reports the CPU its system under test used.
// IoContexts runs the system under test as the service runs it
// (platform::iopool): contexts of one thread each.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "cores.h"

namespace orvane::bench {

struct IoThreads {
  boost::asio::io_context io;
  std::vector<std::thread> threads;
  std::atomic<long long> cpuNs{0};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;

  // Pinned to `cpus` when given. A context of one thread is told so, as the
  // service's are: it then takes no locks and wakes no other thread.
  explicit IoThreads(int count, const std::vector<int>& cpus = {})
      : io(count == 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT),
        work(boost::asio::make_work_guard(io)) {
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this, cpus] {
        PinThisThread(cpus);
        io.run();
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        cpuNs += ts.tv_sec * 1000000000LL + ts.tv_nsec;
      });
    }
  }
  // Ends the threads and gives their CPU seconds.
  double Stop() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    return cpuNs / 1e9;
  }
  // CPU seconds of the running threads so far.
  double CpuSeconds() {
    double seconds = 0;
    for (auto& t : threads) {
      clockid_t clock;
      timespec ts{};
      if (pthread_getcpuclockid(t.native_handle(), &clock) == 0 && clock_gettime(clock, &ts) == 0) {
        seconds += ts.tv_sec + ts.tv_nsec / 1e9;
      }
    }
    return seconds;
  }
};

struct IoContexts {
  std::vector<std::unique_ptr<IoThreads>> contexts;

  // `count` contexts, their threads pinned to `cpus` when given.
  explicit IoContexts(int count, const std::vector<int>& cpus = {}) {
    for (int i = 0; i < count; ++i) contexts.push_back(std::make_unique<IoThreads>(1, cpus));
  }
  boost::asio::io_context& operator[](std::size_t i) { return contexts[i]->io; }
  std::vector<boost::asio::any_io_executor> Executors() {
    std::vector<boost::asio::any_io_executor> executors;
    for (auto& context : contexts) executors.push_back(context->io.get_executor());
    return executors;
  }
  // Ends the threads and gives their CPU seconds.
  double Stop() {
    double seconds = 0;
    for (auto& context : contexts) seconds += context->Stop();
    return seconds;
  }
  // CPU seconds of the running threads so far.
  double CpuSeconds() {
    double seconds = 0;
    for (auto& context : contexts) seconds += context->CpuSeconds();
    return seconds;
  }
};

}  // namespace orvane::bench
