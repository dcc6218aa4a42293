// The writer side of the logbook: each service keeps one LogbookLogger with
// its own subject identity and writes audit events through it. An event is
// published on the bus and stored later by the logbook service, so writing
// never waits for the disk.
//
//   logbook.Info(EventProfileActivated, true, "Activated profile %v value %v", name, active);
#pragma once

#include <concepts>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "control/models/logbook_entry.h"
#include "platform/bus/bus.h"
#include "services/logbook/events.h"

namespace orvane::services::logbook {

// One argument of a message format, as its text: a text unchanged, a
// boolean as true or false, a number in decimal.
class FormatArg {
 public:
  FormatArg(std::string_view text) : text_(text) {}
  FormatArg(const char* text) : text_(text) {}
  FormatArg(const std::string& text) : text_(text) {}
  FormatArg(bool value) : text_(value ? "true" : "false") {}
  template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>) FormatArg(T value)
      : text_(std::to_string(value)) {}
  FormatArg(double value);
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Fills `format` printf-style: each verb (%v, %s, %d, ...) takes the next
// argument's text, %% is a percent sign; a verb without an argument is kept.
std::string FormatMessage(std::string_view format, std::initializer_list<FormatArg> args);

class LogbookLogger {
 public:
  LogbookLogger(SubjectIdentity identity, std::shared_ptr<platform::bus::Bus> bus);

  template <class... Args>
  void Info(EventType type, bool success, std::string_view format, const Args&... args) const {
    Write("I", type, success, FormatMessage(format, {FormatArg(args)...}));
  }
  template <class... Args>
  void Warn(EventType type, bool success, std::string_view format, const Args&... args) const {
    Write("W", type, success, FormatMessage(format, {FormatArg(args)...}));
  }
  template <class... Args>
  void Error(EventType type, bool success, std::string_view format, const Args&... args) const {
    Write("E", type, success, FormatMessage(format, {FormatArg(args)...}));
  }
  template <class... Args>
  void Fatal(EventType type, bool success, std::string_view format, const Args&... args) const {
    Write("F", type, success, FormatMessage(format, {FormatArg(args)...}));
  }

  SubjectIdentity Identity() const { return identity_; }

 private:
  void Write(std::string_view level, EventType type, bool success, std::string message) const;

  SubjectIdentity identity_;
  std::shared_ptr<platform::bus::Bus> bus_;
};

}  // namespace orvane::services::logbook
