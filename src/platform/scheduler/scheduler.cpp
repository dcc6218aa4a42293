/*
 * Runs the scheduler's jobs from one vector kept under a mutex. After Start, a thread wakes each
 * tick or on a notify, reads the clock once and runs every due job with the lock released. A
 * one-shot job leaves the list before it runs. A daily job stays and is given a new due time after
 * it runs. Clear sets a flag that stops additions, the loop and further runs.
 */
#include "platform/scheduler/scheduler.h"

#include "platform/zone/zone.h"

namespace orvane::platform::scheduler {

using namespace std::chrono_literals;

std::chrono::seconds LocalZoneOffset(TimePoint at) {
  // Not localtime_r: its 32-bit time_t on the device ends in 2038.
  return zone::LocalOffset(std::chrono::floor<std::chrono::seconds>(at));
}

Result<std::chrono::minutes> ParseTimeOfDay(std::string_view text) {
  const auto colon = text.find(':');
  auto number = [](std::string_view digits, int max) -> int {
    if (digits.empty() || digits.size() > 2) return -1;
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return -1;
      value = value * 10 + (c - '0');
    }
    return value <= max ? value : -1;
  };
  if (colon == std::string_view::npos) return Error::New("time format error");
  const int hours = number(text.substr(0, colon), 23);
  const int minutes = number(text.substr(colon + 1), 59);
  if (hours < 0 || minutes < 0) return Error::New("time format error");
  return std::chrono::hours(hours) + std::chrono::minutes(minutes);
}

Scheduler::Scheduler(SchedulerOptions options) : options_(std::move(options)) {}

Scheduler::~Scheduler() { Clear(); }

Error Scheduler::AddDaily(std::string_view time_of_day, std::function<void()> job) {
  auto at = ParseTimeOfDay(time_of_day);
  if (!at) return at.error();
  const TimePoint now = options_.clock();
  const auto offset = options_.zone_offset(now);
  const auto local = now + offset;
  // Midnight of the local day plus the time of day, e.g. local 10:30 with "04:00" gives today
  // 04:00, which has passed, so tomorrow 04:00; subtracting the offset turns it back into a UTC
  // time point.
  auto due = std::chrono::floor<std::chrono::days>(local) + *at;
  if (due <= local) due += std::chrono::days(1);
  std::lock_guard guard(mutex_);
  if (!cleared_) jobs_.push_back({due - offset, std::move(job), true, ++next_id_});
  wake_.notify_all();
  return {};
}

void Scheduler::AddOnce(std::chrono::milliseconds delay, std::function<void()> job) {
  const TimePoint due = options_.clock() + delay;
  std::lock_guard guard(mutex_);
  if (!cleared_) jobs_.push_back({due, std::move(job), false, ++next_id_});
  wake_.notify_all();
}

void Scheduler::Start() {
  std::lock_guard guard(mutex_);
  if (cleared_ || thread_.joinable()) return;
  thread_ = std::thread([this] { Loop(); });
}

void Scheduler::Clear() {
  {
    std::lock_guard guard(mutex_);
    cleared_ = true;
    jobs_.clear();
    wake_.notify_all();
  }
  // The join is skipped when Clear runs on the loop thread itself (a job calling it), because a
  // thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Scheduler::Loop() {
  std::unique_lock guard(mutex_);
  while (!cleared_) {
    wake_.wait_for(guard, options_.tick);
    if (cleared_) break;
    const TimePoint now = options_.clock();
    for (std::size_t i = 0; i < jobs_.size() && !cleared_;) {
      if (now < jobs_[i].due) {
        ++i;
        continue;
      }
      // A copy, since the erase and the unlocked run may change the vector; running outside the
      // lock lets a job add jobs or call Clear.
      Job job = jobs_[i];
      if (!job.daily) jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(i));
      guard.unlock();
      job.run();
      const TimePoint ended = options_.clock();
      guard.lock();
      if (job.daily && !cleared_) {
        // The job list may have changed while the job ran: find it again.
        for (Job& kept : jobs_) {
          if (kept.id == job.id) {
            kept.due = ended + 24h;
            break;
          }
        }
        // Only a daily job advances the index: erasing a one-shot job already moved the next job
        // into slot i.
        ++i;
      }
    }
  }
}

}  // namespace orvane::platform::scheduler
