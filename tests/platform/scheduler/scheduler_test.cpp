#include "platform/scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "support/zone/local_zone.h"

namespace orvane::platform::scheduler {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

// A clock that tests move by hand, and a scheduler that looks at it often.
class FakeClock {
 public:
  explicit FakeClock(TimePoint start) : now_(start) {}
  TimePoint Now() {
    std::lock_guard guard(mutex_);
    ++reads_;
    return now_;
  }
  // How often the clock was read: the scheduler reads it once more when a
  // run ends, to count the next day from there.
  std::uint64_t Reads() {
    std::lock_guard guard(mutex_);
    return reads_;
  }
  void Set(TimePoint t) {
    std::lock_guard guard(mutex_);
    now_ = t;
  }
  void Advance(std::chrono::system_clock::duration d) {
    std::lock_guard guard(mutex_);
    now_ += d;
  }
  SchedulerOptions Options(std::chrono::seconds zone = 0s) {
    return {[this] { return Now(); }, [zone](TimePoint) { return zone; }, 2ms};
  }

 private:
  std::mutex mutex_;
  TimePoint now_;
  std::uint64_t reads_ = 0;
};

// The times at which the job ran, by the fake clock.
struct Runs {
  std::mutex mutex;
  std::vector<TimePoint> at;
  std::uint64_t clockReadsAtLastRun = 0;
  std::function<void()> Job(FakeClock& clock) {
    return [this, &clock] {
      std::lock_guard guard(mutex);
      at.push_back(clock.Now());
      clockReadsAtLastRun = clock.Reads();
    };
  }
  std::size_t Count() {
    std::lock_guard guard(mutex);
    return at.size();
  }
  // Waits (real time) until `n` runs happened.
  bool WaitFor(std::size_t n) {
    for (int i = 0; i < 2000 && Count() < n; ++i) std::this_thread::sleep_for(2ms);
    return Count() >= n;
  }
  // Waits (real time) until the scheduler has taken the end of the last run
  // from the clock, so that moving the clock on cannot move that end.
  bool WaitForTheEndOfTheRun(FakeClock& clock) {
    auto readsAtRun = [this] {
      std::lock_guard guard(mutex);
      return clockReadsAtLastRun;
    };
    for (int i = 0; i < 2000 && clock.Reads() <= readsAtRun(); ++i) {
      std::this_thread::sleep_for(2ms);
    }
    return clock.Reads() > readsAtRun();
  }
};

const TimePoint kDay = sys_days(std::chrono::year(2026) / 12 / 16);

TEST(ParseTimeOfDay, AcceptsHoursAndMinutesOnly) {
  EXPECT_EQ(*ParseTimeOfDay("04:00"), 4h);
  EXPECT_EQ(*ParseTimeOfDay("23:59"), 23h + 59min);
  EXPECT_EQ(*ParseTimeOfDay("0:5"), 5min);
  for (const char* bad : {"", "4", "24:00", "12:60", "aa:bb", "12:00:00", "-1:00", "12:"}) {
    auto parsed = ParseTimeOfDay(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(parsed.error().Text(), "time format error");
  }
}

TEST(LocalZoneOffset, HoldsPast2038) {
  // The device's time_t ends in 2038; a daily job keeps its local time later.
  using namespace std::chrono;
  testsupport::LocalZone central("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(LocalZoneOffset(sys_days{2040y / July / 1}), hours{2});
  EXPECT_EQ(LocalZoneOffset(sys_days{2040y / December / 1}), hours{1});
}

TEST(Scheduler, DailyJobRunsTodayWhenAheadElseTomorrowThenDayAfterTheRunEnded) {
  struct Case {
    std::chrono::seconds start;  // local time of day when added
    std::chrono::seconds zone;
    TimePoint first;  // UTC
  };
  const std::vector<Case> cases = {
      {3h, 0s, kDay + 4h},
      {4h, 0s, kDay + 24h + 4h},  // that moment is not ahead any more
      {23h + 59min + 30s, 0s, kDay + 24h + 23h + 59min},
      {3h, 1h, kDay + 3h},  // 04:00 at UTC+1
  };
  for (const auto& c : cases) {
    FakeClock clock(kDay + c.start - c.zone);
    Runs runs;
    Scheduler scheduler(clock.Options(c.zone));
    const std::string at = c.start >= 23h ? "23:59" : "04:00";
    ASSERT_FALSE(scheduler.AddDaily(at, runs.Job(clock)));
    scheduler.Start();
    clock.Set(c.first - 1s);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.Count(), 0u);
    clock.Set(c.first);
    ASSERT_TRUE(runs.WaitFor(1));
    ASSERT_TRUE(runs.WaitForTheEndOfTheRun(clock));
    clock.Advance(23h);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.Count(), 1u);
    clock.Advance(1h);
    ASSERT_TRUE(runs.WaitFor(2));
  }
}

TEST(Scheduler, NextRunCountsFromTheEndOfTheLongRun) {
  FakeClock clock(kDay);
  std::atomic<int> runs = 0;
  Scheduler scheduler(clock.Options());
  ASSERT_FALSE(scheduler.AddDaily("01:00", [&] {
    clock.Advance(10min);  // the run takes ten minutes
    ++runs;
  }));
  scheduler.Start();
  clock.Set(kDay + 1h);
  for (int i = 0; i < 2000 && runs == 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(runs, 1);
  clock.Set(kDay + 25h + 9min);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs, 1);
  clock.Set(kDay + 25h + 10min);
  for (int i = 0; i < 2000 && runs == 1; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(runs, 2);
}

TEST(Scheduler, OneShotRunsOnceAndClearCancelsEverything) {
  FakeClock clock(kDay);
  Runs once;
  Runs daily;
  {
    Scheduler scheduler(clock.Options());
    scheduler.AddOnce(60s, once.Job(clock));
    scheduler.Start();
    clock.Advance(59s);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(once.Count(), 0u);
    clock.Advance(1s);
    ASSERT_TRUE(once.WaitFor(1));
    clock.Advance(1h);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(once.Count(), 1u);
  }
  Scheduler scheduler(clock.Options());
  scheduler.AddOnce(60s, once.Job(clock));
  ASSERT_FALSE(scheduler.AddDaily("02:00", daily.Job(clock)));
  scheduler.Start();
  scheduler.Clear();
  scheduler.AddOnce(0s, once.Job(clock));  // refused after Clear
  clock.Advance(48h);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(once.Count(), 1u);
  EXPECT_EQ(daily.Count(), 0u);
}

TEST(Scheduler, BadTimeOfDayAddsNothing) {
  FakeClock clock(kDay);
  Scheduler scheduler(clock.Options());
  EXPECT_EQ(scheduler.AddDaily("4 o'clock", [] {}).Text(), "time format error");
}

}  // namespace
}  // namespace orvane::platform::scheduler
