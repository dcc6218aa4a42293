/*
 * Splits an address at its last colon, so a bracketed IPv6 literal keeps its inner colons.
 */
#include "connector/host_port.h"

#include <charconv>

namespace orvane::connector {

std::optional<HostPort> SplitHostPort(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  HostPort out;
  out.host = address.substr(0, colon);
  // "[::1]:80" gives host "::1", and ":80" gives an empty host.
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  } else if (out.host.find(':') != std::string::npos) {
    return std::nullopt;  // an IPv6 literal needs its brackets
  }
  const char* first = address.data() + colon + 1;
  const char* last = address.data() + address.size();
  auto [end, ec] = std::from_chars(first, last, out.port);
  // "host:" is refused. from_chars accepts "-1" for an int, so the range test refuses it; "+1"
  // fails the parse itself.
  if (first == last || ec != std::errc{} || end != last || out.port < 0 || out.port > 65535) {
    return std::nullopt;
  }
  return out;
}

}  // namespace orvane::connector
