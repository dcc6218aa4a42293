// Building blocks for the root's outputs: a text output that formats records
// and hands each line to a sink under its own lock, and a level filter in
// front of any output.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/log/logger.h"

namespace orvane::platform::log {

using Formatter = std::function<std::string(const Record&)>;
// Receives one whole line; failures are the sink's own business.
using Sink = std::function<void(std::string_view line)>;

// Formats each record and writes the line to the sink, one line at a time, so
// lines from concurrent loggers never interleave.
class TextOutput : public Output {
 public:
  TextOutput(Formatter format, Sink sink);
  void Write(const Record& record) override;

 private:
  Formatter format_;
  Sink sink_;
  std::mutex mutex_;
};

// Passes records whose level is at most `threshold` on to `next`.
class LevelFilter : public Output {
 public:
  LevelFilter(Level threshold, std::shared_ptr<Output> next);
  bool Accepts(Level level) const override;
  void Write(const Record& record) override;

 private:
  Level threshold_;
  std::shared_ptr<Output> next_;
};

// Writes the line to standard output and flushes it.
void WriteStdout(std::string_view line);

}  // namespace orvane::platform::log
