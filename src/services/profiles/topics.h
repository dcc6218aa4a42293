// The bus topics on which the profile service announces its changes, with
// the event each carries. The connector service subscribes to all six.
#pragma once

#include <string>
#include <string_view>

namespace orvane::services::profiles {

// Events: std::string, the profile name.
inline constexpr std::string_view kProfileSavedTopic = "commprofile:saved";
inline constexpr std::string_view kProfileDeletedTopic = "commprofile:deleted";

// Event: ProfileActivation.
inline constexpr std::string_view kProfileActiveTopic = "commprofile:active";
struct ProfileActivation {
  std::string name;
  bool active = false;
};

// Events: MuxProfileRef (the saved entry's, or the requested, CLS type and id).
inline constexpr std::string_view kMuxProfileSavedTopic = "muxprofile:saved";
inline constexpr std::string_view kMuxProfileDeletedTopic = "muxprofile:deleted";
struct MuxProfileRef {
  std::string name;
  std::string clsType;
  std::string clsId;
};

// Event: MuxProfileActivation.
inline constexpr std::string_view kMuxProfileActiveTopic = "muxprofile:active";
struct MuxProfileActivation {
  std::string name;
  std::string clsType;
  std::string clsId;
  bool active = false;
};

}  // namespace orvane::services::profiles
