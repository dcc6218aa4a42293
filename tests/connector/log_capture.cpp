/*
 * Captures platform log records in memory for tests. Construction installs a shared sink as the
 * only log output, and destruction sets an empty list of outputs. The sink appends each record
 * under its mutex and wakes any waiters. WaitFor, Count, Values and Messages read the same vector
 * under that mutex, so a test thread can query while other threads are logging. Pair values become
 * text through a single visitor.
 */
#include "connector/log_capture.h"

#include <cstdio>
#include <cstdlib>
#include <variant>

namespace orvane::connector::testing {

using platform::log::Record;

namespace {

std::string Text(const platform::log::Value& value) {
  // Strings are returned as they are, bools as true/false, 64-bit integers in decimal, errors by
  // their Text(), monostate as "nil", and any other kind as "?".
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

}  // namespace

struct LogCapture::Sink : platform::log::Output {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Record> records;

  void Write(const Record& record) override {
    // ORVANE_TEST_LOG=1 shows the records while a test runs.
    static const bool echo = std::getenv("ORVANE_TEST_LOG") != nullptr;
    if (echo) {
      std::string line = record.message;
      for (const auto& pair : record.pairs) line += " " + pair.key + "=" + Text(pair.value);
      std::fprintf(stderr, "LOG %s\n", line.c_str());
    }
    {
      std::lock_guard lock(mutex);
      records.push_back(record);
    }
    // Notifying after the lock is released means a woken waiter does not block again at once on
    // the mutex.
    changed.notify_all();
  }
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { platform::log::SetOutputs({sink_}); }

LogCapture::~LogCapture() { platform::log::SetOutputs({}); }

bool LogCapture::WaitFor(const std::string& message, int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(sink_->mutex);
  // The predicate recounts every record since capture began, not only those logged after the call.
  // An earlier matching record therefore counts, and a count of 0 returns true at once. The result
  // is false on timeout.
  return sink_->changed.wait_for(lock, timeout, [&] {
    int seen = 0;
    for (const auto& r : sink_->records) seen += r.message == message;
    return seen >= count;
  });
}

int LogCapture::Count(const std::string& message) const {
  std::lock_guard lock(sink_->mutex);
  int seen = 0;
  for (const auto& r : sink_->records) seen += r.message == message;
  return seen;
}

std::vector<std::string> LogCapture::Values(const std::string& message,
                                            const std::string& key) const {
  std::lock_guard lock(sink_->mutex);
  std::vector<std::string> values;
  for (const auto& r : sink_->records) {
    if (r.message != message) continue;
    // A record carrying `key` more than once contributes one value per pair.
    for (const auto& pair : r.pairs) {
      if (pair.key == key) values.push_back(Text(pair.value));
    }
  }
  return values;
}

std::vector<std::string> LogCapture::Messages() const {
  std::lock_guard lock(sink_->mutex);
  std::vector<std::string> messages;
  for (const auto& r : sink_->records) messages.push_back(r.message);
  return messages;
}

}  // namespace orvane::connector::testing
