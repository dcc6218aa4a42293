// The small system records of the REST API and the credentials of a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "control/models/json_fields.h"
#include "control/models/validation.h"
#include "platform/error/error.h"

namespace orvane::control::models {

// Whether gateway certificates are learnt automatically. JSON key: active
// (null when absent).
struct SmgwAutoState {
  std::optional<bool> Active;

  // active required.
  ValidationResult Validate(const FormatRegistry& formats) const;

  Json ToJson() const;
  static platform::error::Result<SmgwAutoState> FromJson(const InputJson& json);
  std::string MarshalBinary() const { return DumpJson(ToJson()); }
  static platform::error::Result<SmgwAutoState> UnmarshalBinary(std::string_view bytes) {
    return UnmarshalRecord<SmgwAutoState>(bytes);
  }

  bool operator==(const SmgwAutoState&) const = default;
};

// JSON keys: name, serial, smgwAddress, version (null when absent).
struct SystemInformation {
  std::optional<std::string> Name;
  std::optional<std::string> Serial;
  std::optional<std::string> SmgwAddress;
  std::optional<std::string> Version;

  // All four required.
  ValidationResult Validate(const FormatRegistry& formats) const;

  Json ToJson() const;
  static platform::error::Result<SystemInformation> FromJson(const InputJson& json);
  std::string MarshalBinary() const { return DumpJson(ToJson()); }
  static platform::error::Result<SystemInformation> UnmarshalBinary(std::string_view bytes) {
    return UnmarshalRecord<SystemInformation>(bytes);
  }

  bool operator==(const SystemInformation&) const = default;
};

// JSON key: smgwAddress (null when absent).
struct SystemSettings {
  std::optional<std::string> SmgwAddress;

  // smgwAddress required.
  ValidationResult Validate(const FormatRegistry& formats) const;

  Json ToJson() const;
  static platform::error::Result<SystemSettings> FromJson(const InputJson& json);
  std::string MarshalBinary() const { return DumpJson(ToJson()); }
  static platform::error::Result<SystemSettings> UnmarshalBinary(std::string_view bytes) {
    return UnmarshalRecord<SystemSettings>(bytes);
  }

  bool operator==(const SystemSettings&) const = default;
};

// The credentials of a basic-auth request. Never written as JSON; the
// password is a secret and must not be logged.
struct Principal {
  std::string Username;
  std::string Password;
};

}  // namespace orvane::control::models
