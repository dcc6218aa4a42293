/*
 * Captures log records for tests. LogCapture installs a RecordSink as the logging's only output
 * for its lifetime and installs no outputs when destroyed. The sink appends each record under a
 * mutex and wakes waiters, and every query works on a copied snapshot of the records. Values
 * become text through Text, which also serves the optional echo to standard error.
 */
#include "support/log/capture.h"

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <variant>

namespace orvane::testsupport::log {

// Strings pass unchanged, bools become "true" or "false", 64-bit integers decimal, errors their
// Text(), an empty value "nil" and any other alternative "?".
std::string Text(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, platform::error::Error>) {
          return v.Text();
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          return "nil";
        } else {
          return "?";
        }
      },
      value.variant());
}

// The first pair with the key decides; an absent key gives an empty string, the same as an empty
// value.
std::string PairText(const Record& record, const std::string& key) {
  for (const auto& pair : record.pairs) {
    if (pair.key == key) return Text(pair.value);
  }
  return {};
}

namespace {

// Message "started" with pairs port=80 and ok=true gives "started port=80 ok=true".
std::string Line(const Record& record) {
  std::string line = record.message;
  for (const auto& pair : record.pairs) line += " " + pair.key + "=" + Text(pair.value);
  return line;
}

int CountOf(const std::vector<Record>& records, const std::string& message) {
  int seen = 0;
  for (const auto& r : records) seen += r.message == message;
  return seen;
}

}  // namespace

void RecordSink::Write(const Record& record) {
  // Decided once, at the first write, by whether ORVANE_TEST_LOG is set at all, whatever its
  // value.
  static const bool echo = std::getenv("ORVANE_TEST_LOG") != nullptr;
  if (echo) std::fprintf(stderr, "LOG %s\n", Line(record).c_str());
  {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  changed_.notify_all();
}

std::vector<Record> RecordSink::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

bool RecordSink::WaitFor(const std::string& message, int count,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts all matching records since capture began, so it returns true at once if count was
  // already reached; false on timeout.
  return changed_.wait_for(lock, timeout, [&] { return CountOf(records_, message) >= count; });
}

LogCapture::LogCapture() : sink_(std::make_shared<RecordSink>()) {
  platform::log::SetOutputs({sink_});
}

// Leaves the logging with no outputs at all.
LogCapture::~LogCapture() { platform::log::SetOutputs({}); }

std::vector<Record> LogCapture::Records() const { return sink_->Records(); }

// Returns the earliest record with this message, in order of writing.
std::optional<Record> LogCapture::Find(const std::string& message) const {
  for (auto& r : Records()) {
    if (r.message == message) return r;
  }
  return std::nullopt;
}

bool LogCapture::WaitFor(const std::string& message, int count,
                         std::chrono::milliseconds timeout) const {
  return sink_->WaitFor(message, count, timeout);
}

int LogCapture::Count(const std::string& message) const { return CountOf(Records(), message); }

// Collects every pair with the key from every matching record, in order, so one record may
// contribute several values.
std::vector<std::string> LogCapture::Values(const std::string& message,
                                            const std::string& key) const {
  std::vector<std::string> values;
  for (const auto& r : Records()) {
    if (r.message != message) continue;
    for (const auto& pair : r.pairs) {
      if (pair.key == key) values.push_back(Text(pair.value));
    }
  }
  return values;
}

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> messages;
  for (const auto& r : Records()) messages.push_back(r.message);
  return messages;
}

std::vector<std::string> LogCapture::MessagesAt(Level level) const {
  std::vector<std::string> messages;
  for (const auto& r : Records()) {
    if (r.level == level) messages.push_back(r.message);
  }
  return messages;
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  for (const auto& r : Records()) lines.push_back(Line(r));
  return lines;
}

}  // namespace orvane::testsupport::log
