/*
 * Implements the two building blocks of the outputs: TextOutput formats outside its lock and hands
 * finished lines to its sink under it, and LevelFilter decides from its threshold and the next
 * output's own Accepts.
 */
#include "platform/log/output.h"

#include <cstdio>

namespace orvane::platform::log {

TextOutput::TextOutput(Formatter format, Sink sink)
    : format_(std::move(format)), sink_(std::move(sink)) {}

void TextOutput::Write(const Record& record) {
  // Formatting needs no lock; only the hand-over to the sink is serialised.
  std::string line = format_(record);
  std::lock_guard lock(mutex_);
  sink_(line);
}

LevelFilter::LevelFilter(Level threshold, std::shared_ptr<Output> next)
    : threshold_(threshold), next_(std::move(next)) {}

bool LevelFilter::Accepts(Level level) const {
  // Both must agree: a filter at Warn in front of one at Error accepts only Crit and Error.
  return static_cast<int>(level) <= static_cast<int>(threshold_) && next_->Accepts(level);
}

void LevelFilter::Write(const Record& record) {
  if (Accepts(record.level)) next_->Write(record);
}

void WriteStdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushing each line shows it at once even when standard output is fully buffered, as it is when
  // piped.
  std::fflush(stdout);
}

}  // namespace orvane::platform::log
