// One audit record of the logbook, as stored in the logbook database and as
// returned by the REST fetches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/models/enums.h"
#include "control/models/json_fields.h"
#include "control/models/timestamp.h"
#include "control/models/validation.h"
#include "platform/error/error.h"

namespace orvane::control::models {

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

  // Every field but RecordNumber is required; Level and Outcome take their
  // enumerations.
  ValidationResult Validate(const FormatRegistry& formats) const;

  Json ToJson() const;
  static platform::error::Result<LogbookEntry> FromJson(const InputJson& json);
  std::string MarshalBinary() const { return DumpJson(ToJson()); }
  static platform::error::Result<LogbookEntry> UnmarshalBinary(std::string_view bytes) {
    return UnmarshalRecord<LogbookEntry>(bytes);
  }

  bool operator==(const LogbookEntry&) const = default;
};

}  // namespace orvane::control::models
