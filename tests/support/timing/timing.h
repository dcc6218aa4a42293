// How much longer the code under test takes in this build than in a plain
// native one: under user-mode emulation (the device's armhf build run through
// qemu-arm) and with the sanitizers the same work takes several times as
// long. Time limits that real work has to fit into (a TLS handshake before a
// stalled phase, a stop that must come after a phase was reached) are scaled
// with it; what a test asserts never is.
#pragma once

#include <chrono>
#include <cstddef>

namespace orvane::testsupport {

int SlowdownFactor();

template <class Rep, class Period>
std::chrono::duration<Rep, Period> Scaled(std::chrono::duration<Rep, Period> limit) {
  return limit * SlowdownFactor();
}

// The bytes a bulk transfer moves in this build: the native amount divided by
// the slow-down, so that an emulated or sanitizer run spends about as long on
// it as a native one. What the transfer shows (every byte arrives unchanged,
// far beyond every buffer and window) does not depend on its length.
std::size_t BulkBytes(std::size_t native);

}  // namespace orvane::testsupport
