// The loopback connection carries the NTP answers without any framing, so the
// answers to requests that waited while the channel started can arrive in one
// read. An NTP server answers a request with a packet of the request's length
// (48 bytes, more with extension fields or a MAC), so such a read is split at
// that length; anything else goes on as it was read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::services::ntp {

// The smallest NTP packet: the header without extension fields or MAC.
inline constexpr std::size_t kNtpHeaderSize = 48;

// The datagrams of one read: several packets of `requestSize` bytes when the
// read holds exactly that many whole ones and `requestSize` (the latest
// request's length) is at least an NTP header; else the read as one datagram.
std::vector<std::string> SplitAnswers(std::string_view read, std::size_t requestSize);

}  // namespace orvane::services::ntp
