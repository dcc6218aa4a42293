// Whether the kernel reports a socket's memory (SO_MEMINFO), from which a
// stream knows how many bytes its socket takes without waiting. Linux does
// since 4.12; the user-mode emulator of the cross build does not pass it on,
// and a stream then cannot tell its room.
#pragma once

namespace orvane::testsupport {

bool SocketMemoryReported();

}  // namespace orvane::testsupport
