// The bus topics of the NTP bridge and of the connector service's NTP
// handling, with the event each carries.
#pragma once

#include <string>
#include <string_view>

namespace orvane::services::ntp {

// Event: NtpCheck. Rebuild the NTP bridge (after any profile change and at start).
inline constexpr std::string_view kNtpCheckTopic = "ntp:check";
struct NtpCheck {};

// Events: std::string, the bytes of one request datagram (at most 2048) or
// of one read from the loopback connection (at most 2048). Each event owns
// its copy.
inline constexpr std::string_view kNtpRequestTopic = "ntp:req";
inline constexpr std::string_view kNtpResponseTopic = "ntp:rsp";

// Event: NtpActivation. Start (true, with the loopback port) or stop (false,
// port 0) the NTP profile's channel.
inline constexpr std::string_view kNtpActiveTopic = "ntp:active";
struct NtpActivation {
  std::string name;
  bool active = false;
  int port = 0;
};

}  // namespace orvane::services::ntp
