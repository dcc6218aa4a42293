/*
 * Fills the process's descriptor table. The highest open descriptor is found in /proc/self/fd, the
 * soft limit is lowered to 32 above it, and /dev/null is then opened until open fails. The
 * destructor closes those descriptors and restores the saved limit.
 */
#include "support/descriptors/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace orvane::testsupport {
namespace {

int HighestOpenDescriptor() {
  // Starting at 2 keeps the standard streams counted. The "." and ".." entries are skipped, and
  // the listing's own descriptor is among the entries read.
  int highest = 2;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) throw std::runtime_error("cannot list /proc/self/fd");
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
  }
  ::closedir(dir);
  return highest;
}

}  // namespace

bool NoFreeDescriptors::Possible() { return std::string(ORVANE_SANITIZE) != "address"; }

NoFreeDescriptors::NoFreeDescriptors() {
  if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
  rlimit lowered = saved_;
  // With the highest descriptor at 9, the limit becomes 41, so only about 32 opens are needed; a
  // lower existing limit is kept.
  lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, HighestOpenDescriptor() + 32);
  if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
  for (;;) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    taken_.push_back(fd);
  }
}

NoFreeDescriptors::~NoFreeDescriptors() {
  for (int fd : taken_) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved_);
}

}  // namespace orvane::testsupport
