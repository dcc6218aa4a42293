// A multiplex profile: one CLS endpoint (type and id) relayed over the
// multiplex channel of a communication profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "control/models/json_fields.h"
#include "control/models/validation.h"
#include "platform/error/error.h"

namespace orvane::control::models {

// The multiplex key of a CLS endpoint: type and id joined by "|".
std::string MuxKey(std::string_view cls_type, std::string_view cls_id);

// JSON keys: cls_id, cls_type, conn_type, dest_address (null when absent),
// ext_cert, int_cert (left out when empty).
struct MultiplexProfile {
  std::optional<std::string> ClsID;
  std::optional<std::string> ClsType;
  std::optional<std::string> ConnType;     // one of kConnTypes
  std::optional<std::string> DestAddress;  // a request URI
  std::string ExtCert;
  std::string IntCert;

  // MuxKey of ClsType and ClsID (absent ones as empty texts).
  std::string Key() const;
  // Whether Key() equals MuxKey(cls_type, cls_id): the joined texts are
  // compared, so "a|b" + "c" matches "a" + "b|c".
  bool IsSame(std::string_view cls_type, std::string_view cls_id) const;
  // ConnType is ACTIVE, ACTIVE_FTP or ACTIVE_HTTPS_PROXY.
  bool IsActive() const;

  // cls_id, cls_type, conn_type and dest_address in this order, each stopping
  // at its first failure, then ValidateEx.
  ValidationResult Validate(const FormatRegistry& formats) const;
  // dest_address, when present, must have a port, and a host for PASSIVE.
  ValidationResult ValidateEx(const FormatRegistry& formats) const;

  Json ToJson() const;
  static platform::error::Result<MultiplexProfile> FromJson(const InputJson& json);
  std::string MarshalBinary() const { return DumpJson(ToJson()); }
  static platform::error::Result<MultiplexProfile> UnmarshalBinary(std::string_view bytes) {
    return UnmarshalRecord<MultiplexProfile>(bytes);
  }

  bool operator==(const MultiplexProfile&) const = default;
};

}  // namespace orvane::control::models
