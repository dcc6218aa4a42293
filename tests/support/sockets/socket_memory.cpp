/*
 * Opens a throwaway TCP socket and asks it for SO_MEMINFO; only a complete answer, the full
 * SK_MEMINFO_VARS array, counts as reported. A socket that cannot be opened counts as not
 * reported.
 */
#include "support/sockets/socket_memory.h"

#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace orvane::testsupport {

bool SocketMemoryReported() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t size = sizeof memory;
  // The emulator answers with a single number.
  const bool reported =
      ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &size) == 0 && size == sizeof memory;
  ::close(fd);
  return reported;
}

}  // namespace orvane::testsupport
