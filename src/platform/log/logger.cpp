#include "platform/log/logger.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/log/format.h"
#include "platform/log/output.h"

namespace orvane::platform::log {
namespace {

// Until logging is configured, records go unfiltered to standard output: a
// person at a terminal gets the console format, a service manager's journal
// the plain file format.
std::shared_ptr<const Outputs> StartupOutputs() {
  Formatter format = ::isatty(STDOUT_FILENO) ? Formatter(FormatConsole) : Formatter(FormatLogfmt);
  return std::make_shared<const Outputs>(
      Outputs{std::make_shared<TextOutput>(std::move(format), WriteStdout)});
}

struct RootState {
  std::mutex mutex;
  std::shared_ptr<const Outputs> outputs = StartupOutputs();
  // The most detailed level any of `outputs` takes, so that a record no
  // output takes (most debug lines) costs neither the lock nor the outputs'
  // reference count: per frame of a busy link both are shared by every I/O
  // thread.
  std::atomic<int> mostDetailed = static_cast<int>(Level::Debug);
};

RootState& State() {
  // Never destroyed: loggers may still be used by threads and static objects
  // that outlive main.
  static RootState* state = new RootState;
  return *state;
}

std::shared_ptr<const Outputs> CurrentOutputs() {
  RootState& state = State();
  std::lock_guard lock(state.mutex);
  return state.outputs;
}

Value Computed(const Value& value) {
  const auto* lazy = std::get_if<Lazy>(&value.variant());
  if (lazy == nullptr) return value;
  if (!*lazy) return Value();
  try {
    return (*lazy)();
  } catch (...) {
    // Logging must never throw into its caller; the value is simply missing.
    return Value();
  }
}

Pairs ComputedPairs(const Pairs* own, Pairs& call) {
  Pairs out;
  out.reserve((own ? own->size() : 0) + call.size());
  if (own) {
    for (const Pair& pair : *own) out.push_back({pair.key, Computed(pair.value)});
  }
  for (Pair& pair : call) {
    if (std::holds_alternative<Lazy>(pair.value.variant())) {
      out.push_back({std::move(pair.key), Computed(pair.value)});
    } else {
      out.push_back(std::move(pair));
    }
  }
  return out;
}

int MostDetailed(const Outputs& outputs) {
  int most = -1;
  for (const std::shared_ptr<Output>& output : outputs) {
    for (int level = static_cast<int>(Level::Debug); level > most; --level) {
      if (output->Accepts(static_cast<Level>(level))) {
        most = level;
        break;
      }
    }
  }
  return most;
}

}  // namespace

void SetOutputs(Outputs outputs) {
  auto next = std::make_shared<const Outputs>(std::move(outputs));
  RootState& state = State();
  std::lock_guard lock(state.mutex);
  state.outputs.swap(next);
  state.mostDetailed.store(MostDetailed(*state.outputs), std::memory_order_relaxed);
  // The old outputs are released outside the lock when `next` goes out of scope.
}

Logger Logger::With(Pairs pairs) const {
  if (pairs_) pairs.insert(pairs.begin(), pairs_->begin(), pairs_->end());
  return Logger(std::make_shared<const Pairs>(std::move(pairs)));
}

bool Logger::Enabled(Level level) {
  return static_cast<int>(level) <= State().mostDetailed.load(std::memory_order_relaxed);
}

void Logger::Log(Level level, std::string_view message, Pairs pairs) const {
  if (!Enabled(level)) return;
  std::shared_ptr<const Outputs> outputs = CurrentOutputs();
  std::optional<Record> record;
  for (const std::shared_ptr<Output>& output : *outputs) {
    if (!output->Accepts(level)) continue;
    // The record, its lazy values included, is made once, for the first
    // output that takes it; the later outputs get the same one. A record no
    // output takes (a filtered debug line) is never built.
    if (!record) {
      record =
          Record{Clock::now(), level, std::string(message), ComputedPairs(pairs_.get(), pairs)};
    }
    output->Write(*record);
  }
}

Logger Root() { return Logger(); }

}  // namespace orvane::platform::log
