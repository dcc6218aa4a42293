// Certificate records of the REST API: a stored certificate under its alias,
// and its readable text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "control/models/json_fields.h"
#include "control/models/validation.h"
#include "platform/error/error.h"

namespace orvane::control::models {

// JSON keys: alias, cert_data (null when absent).
struct CertificateProfile {
  std::optional<std::string> Alias;     // the key-store alias (name pattern)
  std::optional<std::string> CertData;  // the certificate bytes as lower-case hexadecimal

  // alias required and of the name pattern, cert_data required.
  ValidationResult Validate(const FormatRegistry& formats) const;

  Json ToJson() const;
  static platform::error::Result<CertificateProfile> FromJson(const InputJson& json);
  std::string MarshalBinary() const { return DumpJson(ToJson()); }
  static platform::error::Result<CertificateProfile> UnmarshalBinary(std::string_view bytes) {
    return UnmarshalRecord<CertificateProfile>(bytes);
  }

  bool operator==(const CertificateProfile&) const = default;
};

// JSON keys: alias, cert_info (null when absent).
struct CertificateInfo {
  std::optional<std::string> Alias;     // the key-store alias (name pattern)
  std::optional<std::string> CertInfo;  // the certificate as indented text

  // alias required and of the name pattern, cert_info required.
  ValidationResult Validate(const FormatRegistry& formats) const;

  Json ToJson() const;
  static platform::error::Result<CertificateInfo> FromJson(const InputJson& json);
  std::string MarshalBinary() const { return DumpJson(ToJson()); }
  static platform::error::Result<CertificateInfo> UnmarshalBinary(std::string_view bytes) {
    return UnmarshalRecord<CertificateInfo>(bytes);
  }

  bool operator==(const CertificateInfo&) const = default;
};

}  // namespace orvane::control::models
