/*
 * Multiplies the slow-down per build setting: a non-empty ORVANE_EMULATOR times 6, the address
 * sanitizer times 3, the thread sanitizer times 5.
 */
#include "support/timing/timing.h"

#include <string_view>

namespace orvane::testsupport {

int SlowdownFactor() {
  constexpr std::string_view kEmulator = ORVANE_EMULATOR;
  constexpr std::string_view kSanitize = ORVANE_SANITIZE;
  int factor = 1;
  if (!kEmulator.empty()) factor *= 6;
  if (kSanitize == "address") factor *= 3;
  if (kSanitize == "thread") factor *= 5;
  return factor;
}

// Integer division: 1000000 native bytes under emulation plus the address sanitizer (factor 18)
// gives 55555.
std::size_t BulkBytes(std::size_t native) { return native / SlowdownFactor(); }

}  // namespace orvane::testsupport
