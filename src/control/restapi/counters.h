// What the control channel's server counts while it runs, for the
// diagnostics page. Written by the server's I/O threads, read by any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orvane::control::restapi {

struct Counters {
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> connections{0};       // accepted in all
  std::atomic<std::uint64_t> open_connections{0};  // accepted and not yet closed
  std::atomic<std::uint64_t> requests{0};          // complete requests read
  std::atomic<std::uint64_t> in_progress{0};       // requests being answered
  std::atomic<std::uint64_t> failed{0};            // requests whose layers threw
  std::atomic<std::uint64_t> timed_out{0};         // connections closed by a time limit
  std::atomic<std::uint64_t> answers[6] = {};      // by status class: 1xx at [1] ... 5xx at [5]

  void CountAnswer(unsigned status) {
    const unsigned cls = status / 100;
    if (cls >= 1 && cls <= 5) {
      answers[cls].fetch_add(1, std::memory_order_relaxed);
    }
  }
};

}  // namespace orvane::control::restapi
