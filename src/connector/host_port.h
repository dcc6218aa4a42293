// Splits the "host:port" addresses of the multiplex channels.
#pragma once

#include <optional>
#include <string>

namespace orvane::connector {

struct HostPort {
  std::string host;  // empty for ":port" (every local address); IPv6 without brackets
  int port = 0;
};

// "host:port", "[v6]:port" or ":port"; nothing when the port is missing or
// not a number from 0 to 65535.
std::optional<HostPort> SplitHostPort(const std::string& address);

}  // namespace orvane::connector
