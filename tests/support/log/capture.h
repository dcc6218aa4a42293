// Log records kept for a test to read: a sink to place among the logger's
// outputs, and a capture that makes one the root's only output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/logger.h"

namespace orvane::testsupport::log {

using platform::log::Level;
using platform::log::Record;
using platform::log::Value;

// A value as tests compare it: texts as they are, numbers in decimal,
// "true"/"false", an error's text, "nil" for no value.
std::string Text(const Value& value);
// The text of pair `key` in `record`; empty when the record has none.
std::string PairText(const Record& record, const std::string& key);

// Keeps every record it is given. ORVANE_TEST_LOG=1 also shows them on
// standard error while a test runs.
class RecordSink : public platform::log::Output {
 public:
  void Write(const Record& record) override;
  std::vector<Record> Records() const;
  // Waits until `count` records with `message` have been written.
  bool WaitFor(const std::string& message, int count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Record> records_;
};

// Replaces the root logger's outputs while it lives; restores the default
// output when it goes.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> Records() const;
  // The first record with `message`.
  std::optional<Record> Find(const std::string& message) const;
  bool WaitFor(const std::string& message, int count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  int Count(const std::string& message) const;
  // The text of pair `key` in each record with `message`, in order.
  std::vector<std::string> Values(const std::string& message, const std::string& key) const;
  // The messages in the order they were written.
  std::vector<std::string> Messages() const;
  // The messages of the records on `level` only.
  std::vector<std::string> MessagesAt(Level level) const;
  // Each record as "message key=value key=value".
  std::vector<std::string> Lines() const;

 private:
  std::shared_ptr<RecordSink> sink_;
};

}  // namespace orvane::testsupport::log
