// Collects the records of the root logger for a test, so the test can wait
// for a channel's log lines and read their pairs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/logger.h"

namespace orvane::connector::testing {

class LogCapture {
 public:
  LogCapture();   // replaces the root's outputs
  ~LogCapture();  // restores writing to standard output

  // Waits until `count` records with `message` have been written.
  bool WaitFor(const std::string& message, int count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  int Count(const std::string& message) const;
  // The text of pair `key` in each record with `message`, in order.
  std::vector<std::string> Values(const std::string& message, const std::string& key) const;
  // The messages in the order they were written.
  std::vector<std::string> Messages() const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace orvane::connector::testing
