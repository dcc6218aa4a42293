#include "platform/fsutil/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace orvane::platform::fsutil {

using platform::error::Error;
using platform::error::Result;

namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempSuffixLength = 6;

Error SystemError(const std::string& what, const std::string& path, int err) {
  return Error::New(what + " " + path + ": " + std::strerror(err));
}

std::string RandomSuffix() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string out;
  for (std::size_t i = 0; i < kTempSuffixLength; ++i) out += kAlphabet[pick(rng)];
  return out;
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

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  const std::filesystem::path target(path);
  const std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
  const std::string prefix =
      (std::filesystem::path(dir) / ("." + target.filename().string())).string() +
      std::string(kTempMark);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = prefix + RandomSuffix();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return SystemError("create", temp, errno);
  }
  if (fd < 0) return SystemError("create", temp, EEXIST);

  auto fail = [&](Error err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return err;
  };
  if (int err = WriteAll(fd, data)) return fail(SystemError("write", temp, err));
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

bool IsLeftoverTempName(std::string_view fileName) {
  if (fileName.size() < 1 + kTempMark.size() + kTempSuffixLength || fileName.front() != '.') {
    return false;
  }
  const std::size_t mark = fileName.size() - kTempSuffixLength - kTempMark.size();
  return mark > 1 && fileName.substr(mark, kTempMark.size()) == kTempMark;
}

const Error ErrNoSuchFile = Error::New("no such file");

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return Error::Wrap(SystemError("open", path, err).Text(), ErrNoSuchFile);
    return SystemError("open", path, err);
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

}  // namespace orvane::platform::fsutil
