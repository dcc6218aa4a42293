// Test plumbing: collects the records the root logger writes while alive.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/logger.h"

namespace orvane::connector::socks::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { platform::log::SetOutputs({sink_}); }
  ~LogCapture() { platform::log::SetOutputs({}); }

  std::vector<platform::log::Record> Records() const {
    std::lock_guard lock(sink_->mu);
    return sink_->records;
  }
  // The first record with `message`, or nullptr.
  std::unique_ptr<platform::log::Record> Find(const std::string& message) const {
    for (auto& r : Records()) {
      if (r.message == message) return std::make_unique<platform::log::Record>(r);
    }
    return nullptr;
  }

 private:
  struct Sink : platform::log::Output {
    void Write(const platform::log::Record& record) override {
      std::lock_guard lock(mu);
      records.push_back(record);
    }
    mutable std::mutex mu;
    std::vector<platform::log::Record> records;
  };
  std::shared_ptr<Sink> sink_;
};

// The text of a pair's value when it is text or an error; empty otherwise.
inline std::string PairText(const platform::log::Record& record, const std::string& key) {
  for (const auto& p : record.pairs) {
    if (p.key != key) continue;
    if (auto* s = std::get_if<std::string>(&p.value.variant())) return *s;
    if (auto* e = std::get_if<platform::error::Error>(&p.value.variant())) return e->Text();
  }
  return {};
}

}  // namespace orvane::connector::socks::testing
