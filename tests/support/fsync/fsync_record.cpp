/*
 * Defines fsync for the test binary, ahead of the C library's. Each call records the path its
 * descriptor links to in a static list under a mutex, then calls the next fsync, found with
 * dlsym(RTLD_NEXT). TakeFlushedPaths swaps the list out under the same lock.
 */
#include "support/fsync/fsync_record.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>
#include <utility>

namespace orvane::testsupport {
namespace {

// A function-local static is built on first use, so an fsync made during static initialisation
// still finds it.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::string>& Flushed() {
  static std::vector<std::string> paths;
  return paths;
}

}  // namespace

std::vector<std::string> TakeFlushedPaths() {
  std::lock_guard guard(Lock());
  return std::exchange(Flushed(), {});
}

}  // namespace orvane::testsupport

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  // Looked up once, on the first call.
  static const auto next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink does not terminate the buffer, so its length is used; on failure (-1) an empty path
  // is recorded.
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  {
    std::lock_guard guard(orvane::testsupport::Lock());
    orvane::testsupport::Flushed().emplace_back(path, length > 0 ? length : 0);
  }
  return next(fd);
}
