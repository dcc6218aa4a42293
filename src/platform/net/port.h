// Port numbers of network addresses. The system's resolver reads a port text
// of any size and keeps its low 16 bits (106087 becomes 40551), so every port
// the service reads from outside goes through here first.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error/error.h"

namespace orvane::platform::net {

// What the port is for: a listener may take 0 (any free port); a dial needs
// a real one.
enum class PortUse { kListen, kDial };

// A decimal port number from 0 (kListen) or 1 (kDial) to 65535. The error
// names the value: `invalid port "70000": out of range 1-65535`.
error::Result<std::uint16_t> ParsePort(std::string_view text, PortUse use);
// The same range check for a port that was read as an integer.
error::Result<std::uint16_t> CheckPort(std::int64_t value, PortUse use);

}  // namespace orvane::platform::net
