// The run-time state that the connector service reports with a profile. It is
// filled in on copies handed out by the profile service and never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/models/json_fields.h"
#include "control/models/validation.h"
#include "platform/error/error.h"

namespace orvane::control::models {

// JSON keys: cls_key, connectionsCount, currentConnections (null when absent).
struct MultiplexProfileState {
  std::optional<std::string> ClsKey;  // MuxKey of the multiplex profile
  std::optional<std::int32_t> ConnectionsCount;
  std::optional<std::int32_t> CurrentConnections;

  // All three fields required.
  ValidationResult Validate(const FormatRegistry& formats) const;

  Json ToJson() const;
  static platform::error::Result<MultiplexProfileState> FromJson(const InputJson& json);
  std::string MarshalBinary() const { return DumpJson(ToJson()); }
  static platform::error::Result<MultiplexProfileState> UnmarshalBinary(std::string_view bytes) {
    return UnmarshalRecord<MultiplexProfileState>(bytes);
  }

  bool operator==(const MultiplexProfileState&) const = default;
};

// JSON keys: active, connected (left out when not set; false is written),
// mux_profile_states (null when empty), session_timer (left out when 0).
struct CommunicationProfileState {
  std::optional<bool> Active;
  std::optional<bool> Connected;
  std::vector<MultiplexProfileState> MuxProfileStates;
  std::int64_t SessionTimer = 0;  // seconds since connecting

  // The first failing entry of MuxProfileStates contributes its failures.
  ValidationResult Validate(const FormatRegistry& formats) const;

  Json ToJson() const;
  static platform::error::Result<CommunicationProfileState> FromJson(const InputJson& json);
  std::string MarshalBinary() const { return DumpJson(ToJson()); }
  static platform::error::Result<CommunicationProfileState> UnmarshalBinary(
      std::string_view bytes) {
    return UnmarshalRecord<CommunicationProfileState>(bytes);
  }

  bool operator==(const CommunicationProfileState&) const = default;
};

}  // namespace orvane::control::models
