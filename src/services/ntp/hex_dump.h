#pragma once

#include <string>
#include <string_view>

namespace orvane::services::ntp {

// The classic hex dump of the NTP log lines: per 16 bytes one line of an
// eight-digit hexadecimal offset, two blanks, the bytes as two-digit hex
// numbers separated by blanks with one more blank after the eighth, two
// blanks, and the bytes as characters between bars ("." when unprintable).
std::string HexDump(std::string_view bytes);

}  // namespace orvane::services::ntp
