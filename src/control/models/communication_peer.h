// One end of a communication profile: the HAN peer behind the gateway or the
// local TCP peer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "control/models/json_fields.h"
#include "control/models/validation.h"
#include "platform/error/error.h"

namespace orvane::control::models {

// JSON keys: dest_address (null when absent), ext_cert, int_cert (both left
// out when empty).
struct CommunicationPeer {
  std::optional<std::string> DestAddress;  // a request URI scheme://host:port
  std::string ExtCert;                     // the peer's certificate as hexadecimal, or "AUTO"
  std::string IntCert;                     // the alias of our own key pair in the key store

  // dest_address required, of format uri, then ValidateEx.
  ValidationResult Validate(const FormatRegistry& formats) const;
  // dest_address, when present, must have a host and a port.
  ValidationResult ValidateEx(const FormatRegistry& formats) const;

  Json ToJson() const;
  static platform::error::Result<CommunicationPeer> FromJson(const InputJson& json);
  std::string MarshalBinary() const { return DumpJson(ToJson()); }
  static platform::error::Result<CommunicationPeer> UnmarshalBinary(std::string_view bytes) {
    return UnmarshalRecord<CommunicationPeer>(bytes);
  }

  bool operator==(const CommunicationPeer&) const = default;
};

}  // namespace orvane::control::models
