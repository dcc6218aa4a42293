// The result of a connection test of one peer or multiplex profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "control/models/json_fields.h"
#include "control/models/validation.h"
#include "platform/error/error.h"

namespace orvane::control::models {

// JSON keys: dest_address, details (left out when empty), name, success
// (null when absent).
struct CommunicationTestResult {
  std::optional<std::string> DestAddress;
  std::string Details;
  std::optional<std::string> Name;
  std::optional<bool> Success;

  // dest_address required and of format uri, name and success required.
  ValidationResult Validate(const FormatRegistry& formats) const;

  Json ToJson() const;
  static platform::error::Result<CommunicationTestResult> FromJson(const InputJson& json);
  std::string MarshalBinary() const { return DumpJson(ToJson()); }
  static platform::error::Result<CommunicationTestResult> UnmarshalBinary(std::string_view bytes) {
    return UnmarshalRecord<CommunicationTestResult>(bytes);
  }

  bool operator==(const CommunicationTestResult&) const = default;
};

}  // namespace orvane::control::models
