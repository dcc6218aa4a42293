// Typed decoding of property values. Errors name the value, not the key.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/error/error.h"

namespace orvane::platform::properties {

// A decimal 32-bit integer with an optional sign.
error::Result<std::int32_t> ParseInt32(std::string_view text);
// The same, refusing a value below 0 (a size or a count).
error::Result<std::int32_t> ParseNonNegativeInt32(std::string_view text);

// True for "1", "true", "yes" and "on" in any letter case; false for anything
// else, the empty text included.
bool ParseBool(std::string_view text);

// One or more numbers, each with an optional fraction and a unit of "ns",
// "us", "ms", "s", "m" or "h" (30s, 1m30s, 1.5h); "0" alone is allowed.
error::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace orvane::platform::properties
