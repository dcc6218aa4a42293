#include "platform/properties/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace orvane::platform::properties {
namespace {

Error SystemError(const std::string& what, const std::string& path, int err) {
  return Error::New(what + " " + path + ": " + std::strerror(err));
}

// Reads the whole file; ENOENT is reported through `missing`.
Result<std::string> ReadAll(const std::string& path, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return std::string();
    }
    return SystemError("open", path, errno);
  }
  std::string text;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return SystemError("read", path, err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Returns 0 or the errno of the failed write.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Makes the rename itself durable. Best effort: once the rename is done the
// new content is in place, and reporting a failure here would make the caller
// believe the old content is still there.
void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::optional<Properties>> Load(const std::string& path) {
  bool missing = false;
  auto text = ReadAll(path, missing);
  if (!text) return text.error();
  if (missing) return std::optional<Properties>();
  auto props = Parse(*text);
  if (!props) return props.error();
  if (Error err = props->Verify()) return err;
  return std::optional<Properties>(std::move(*props));
}

Error Save(const std::string& path, const Properties& props) {
  std::filesystem::path target(path);
  std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
  std::string temp = (std::filesystem::path(dir) / ("." + target.filename().string() + ".XXXXXX"));
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created with permissions 0600
  if (fd < 0) return SystemError("create", temp, errno);

  auto fail = [&](Error err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return err;
  };
  if (int err = WriteAll(fd, Write(props))) return fail(SystemError("write", temp, err));
  if (::fsync(fd) != 0) return fail(SystemError("sync", temp, errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return SystemError("close", temp, err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return SystemError("rename", temp, err);
  }
  SyncDirectory(dir);
  return {};
}

}  // namespace orvane::platform::properties
