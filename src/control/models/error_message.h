// The error body of REST answers given by the handlers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/models/json_fields.h"
#include "control/models/validation.h"
#include "platform/error/error.h"

namespace orvane::control::models {

// JSON keys: code (left out when 0), details (null when empty), message (left
// out when empty).
struct ErrorMessage {
  std::int32_t Code = 0;
  std::vector<std::string> Details;
  std::string Message;

  // No rules: always passes.
  ValidationResult Validate(const FormatRegistry& formats) const;

  Json ToJson() const;
  static platform::error::Result<ErrorMessage> FromJson(const InputJson& json);
  std::string MarshalBinary() const { return DumpJson(ToJson()); }
  static platform::error::Result<ErrorMessage> UnmarshalBinary(std::string_view bytes) {
    return UnmarshalRecord<ErrorMessage>(bytes);
  }

  bool operator==(const ErrorMessage&) const = default;
};

}  // namespace orvane::control::models
