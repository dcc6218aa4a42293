// Benchmark plumbing: io_context threads whose CPU time is summed when they
// end, so that a benchmark reports the CPU its system under test used.
#pragma once

#include <time.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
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

  // Pinned to `cpus` when given.
  explicit IoThreads(int count, const std::vector<int>& cpus = {})
      : work(boost::asio::make_work_guard(io)) {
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
};

}  // namespace orvane::bench
