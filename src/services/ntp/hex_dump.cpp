/*
 * Builds the hex-dump text used when packets are logged, sixteen bytes per line.
 */
#include "services/ntp/hex_dump.h"

#include <cstdio>

namespace orvane::services::ntp {

std::string HexDump(std::string_view bytes) {
  std::string out;
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    char offset[24];
    std::snprintf(offset, sizeof offset, "%08zx  ", line);
    out += offset;
    std::string chars;
    for (std::size_t i = 0; i < 16; ++i) {
      if (line + i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[line + i]);
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", byte);
        out += hex;
        chars += (byte < 32 || byte > 126) ? '.' : static_cast<char>(byte);
      } else {
        // A short last line gets three blanks per missing byte, so its character column lines up.
        out += "   ";
      }
      // The extra blank after the eighth byte splits each line into two halves of eight.
      if (i == 7) out += ' ';
    }
    out += " |" + chars + "|\n";
  }
  return out;
}

}  // namespace orvane::services::ntp
