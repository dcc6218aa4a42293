// A small job scheduler on a thread of its own: daily jobs at a local time of
// day and one-shot jobs after a delay. It looks at its clock once per tick
// and runs every job that is due, one after the other; a running job delays
// the next look. The clock and the zone offset can be replaced, so that
// tests can move time.
//
//   Scheduler scheduler;
//   if (Error err = scheduler.AddDaily("04:00", check)) ...;
//   scheduler.AddOnce(std::chrono::seconds(60), check);
//   scheduler.Start();
//   ...
//   scheduler.Clear();  // no job runs after this returns
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error/error.h"

namespace orvane::platform::scheduler {

using error::Error;
using error::Result;
using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;
// The offset of local time from UTC at a point in time.
using ZoneOffset = std::function<std::chrono::seconds(TimePoint)>;

// The offset of the process's local zone.
std::chrono::seconds LocalZoneOffset(TimePoint at);

// A time of day "HH:MM" (hours 0-23, minutes 0-59) as the time since
// midnight; "time format error" for anything else.
Result<std::chrono::minutes> ParseTimeOfDay(std::string_view text);

struct SchedulerOptions {
  Clock clock = [] { return std::chrono::system_clock::now(); };
  ZoneOffset zone_offset = LocalZoneOffset;
  std::chrono::milliseconds tick = std::chrono::seconds(1);
};

class Scheduler {
 public:
  explicit Scheduler(SchedulerOptions options = {});
  ~Scheduler();  // Clear()
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs `job` daily at `time_of_day` ("HH:MM", local time): first today when
  // that moment is still ahead, else tomorrow; after each run 24 hours after
  // the run ended.
  Error AddDaily(std::string_view time_of_day, std::function<void()> job);
  // Runs `job` once, `delay` from now.
  void AddOnce(std::chrono::milliseconds delay, std::function<void()> job);

  // Starts the thread; jobs added before or after are run when due.
  void Start();
  // Removes every job and ends the thread, waiting for a running job to
  // finish. Nothing runs afterwards, also when jobs are added later.
  void Clear();

 private:
  struct Job {
    TimePoint due;
    std::function<void()> run;
    bool daily = false;
    std::uint64_t id = 0;
  };
  void Loop();

  SchedulerOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Job> jobs_;
  std::uint64_t next_id_ = 0;
  bool cleared_ = false;
  std::thread thread_;
};

}  // namespace orvane::platform::scheduler
