/*
 * Formats logbook messages from a format and its arguments, then publishes each entry on the bus.
 * Each entry carries the current time, the logger's subject identity, the level letter and an S or
 * F outcome.
 */
#include "services/logbook/logbook_logger.h"

#include <array>
#include <charconv>

#include "control/models/timestamp.h"

namespace orvane::services::logbook {

FormatArg::FormatArg(double value) {
  std::array<char, 32> buf;
  // to_chars without a format gives the shortest text that reads back as the same double.
  auto end = std::to_chars(buf.data(), buf.data() + buf.size(), value).ptr;
  text_.assign(buf.data(), end);
}

std::string FormatMessage(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  const FormatArg* next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A % as the last character is copied as plain text.
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
    } else if (format[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (next != args.end()) {
      out += (next++)->Text();
      ++i;
    } else {
      // With no argument left, the verb is copied unchanged, so "%d" alone gives "%d".
      out += format.substr(i, 2);
      ++i;
    }
  }
  return out;
}

LogbookLogger::LogbookLogger(SubjectIdentity identity, std::shared_ptr<platform::bus::Bus> bus)
    : identity_(identity), bus_(std::move(bus)) {}

void LogbookLogger::Write(std::string_view level, EventType type, bool success,
                          std::string message) const {
  control::models::LogbookEntry entry;
  entry.DateTime = control::models::Now();
  entry.EventType = type;
  entry.Level = std::string(level);
  entry.Message = std::move(message);
  entry.Outcome = success ? "S" : "F";
  entry.SubjectIdentity = identity_;
  bus_->Publish(kLogbookTopic, std::move(entry));
}

}  // namespace orvane::services::logbook
