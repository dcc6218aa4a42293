// A communication profile: how one CLS channel relays a local peer to a HAN
// peer behind the gateway, optionally with multiplex profiles. Also the
// content of a profile file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/models/communication_peer.h"
#include "control/models/json_fields.h"
#include "control/models/multiplex_profile.h"
#include "control/models/profile_state.h"
#include "control/models/validation.h"
#include "platform/error/error.h"

namespace orvane::control::models {

// JSON keys in this order: han_peer, local_peer, mux_profiles (null when
// absent, [] when empty), name, retry_times, start_type (null when absent),
// state (left out when absent), use_for_ntp (left out when false). Null
// entries of mux_profiles are dropped when reading.
struct CommunicationProfile {
  std::optional<CommunicationPeer> HanPeer;
  std::optional<CommunicationPeer> LocalPeer;
  // An empty list differs from a missing one.
  std::optional<std::vector<MultiplexProfile>> MuxProfiles;
  std::optional<std::string> Name;
  // Reconnect waits in seconds; an empty list differs from a missing one.
  std::optional<std::vector<std::int32_t>> RetryTimes;
  std::optional<std::string> StartType;  // one of kStartTypes
  std::optional<CommunicationProfileState> State;
  bool UseForNtp = false;

  // The start type is one of the TLS ones.
  bool IsTls() const;
  // The start type is one of the multiplex ones.
  bool IsMultiplex() const;
  // The start type is one of the automatic ones.
  bool IsAutoStart() const;
  bool IsUseForNtp() const { return UseForNtp; }
  // The multiplex profiles; none when the list is missing.
  const std::vector<MultiplexProfile>& MuxProfileList() const;
  // The first multiplex profile with this CLS type (the CLS id is not
  // compared), or nothing.
  const MultiplexProfile* FetchMuxProfile(std::string_view cls_type) const;

  // The rules of the fields in key order, then ValidateEx.
  ValidationResult Validate(const FormatRegistry& formats) const;
  // The HAN peer's certificates must be set; for multiplex start types every
  // multiplex profile must be valid and no two active ones may share a port.
  ValidationResult ValidateEx(const FormatRegistry& formats) const;

  Json ToJson() const;
  static platform::error::Result<CommunicationProfile> FromJson(const InputJson& json);
  std::string MarshalBinary() const { return DumpJson(ToJson()); }
  static platform::error::Result<CommunicationProfile> UnmarshalBinary(std::string_view bytes) {
    return UnmarshalRecord<CommunicationProfile>(bytes);
  }

  bool operator==(const CommunicationProfile&) const = default;
};

}  // namespace orvane::control::models
