// One audit record of the logbook, as stored in the logbook database and as
// returned by the REST fetches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/models/json_fields.h"
#include "control/models/timestamp.h"
#include "platform/error/error.h"

namespace orvane::control::models {

// Texts of `Level` and `Outcome`.
inline constexpr std::string_view kLevelInfo = "I";
inline constexpr std::string_view kLevelWarn = "W";
inline constexpr std::string_view kLevelError = "E";
inline constexpr std::string_view kLevelFatal = "F";
inline constexpr std::string_view kOutcomeSuccess = "S";
inline constexpr std::string_view kOutcomeFailure = "F";

// JSON keys in this order: dateTime, eventType, level, message, outcome,
// recordNumber (left out when 0), subjectIdentity; the others are null when
// they hold nothing. DateTime is written with milliseconds.
struct LogbookEntry {
  std::optional<Timestamp> DateTime;
  std::optional<std::int32_t> EventType;
  std::optional<std::string> Level;
  std::optional<std::string> Message;
  std::optional<std::string> Outcome;
  std::int64_t RecordNumber = 0;
  std::optional<std::int32_t> SubjectIdentity;

  Json ToJson() const;
  static platform::error::Result<LogbookEntry> FromJson(const Json& json);
  std::string MarshalBinary() const;
  static platform::error::Result<LogbookEntry> UnmarshalBinary(std::string_view bytes);

  bool operator==(const LogbookEntry&) const = default;
};

}  // namespace orvane::control::models
