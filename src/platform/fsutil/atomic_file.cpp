#include "platform/fsutil/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace orvane::platform::fsutil {

namespace fs = std::filesystem;
using platform::error::Error;
using platform::error::Result;

namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempSuffixLength = 6;
// What a temporary name adds to the file name: the leading dot, the mark and
// the suffix.
constexpr std::size_t kTempOverhead = 1 + kTempMark.size() + kTempSuffixLength;
// Links followed before giving up, as the kernel does (ELOOP).
constexpr int kMaxLinks = 40;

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

std::string FolderOf(const fs::path& file) {
  return file.parent_path().empty() ? "." : file.parent_path().string();
}

// Makes a rename or a removal itself durable. Best effort: once it is done
// the folder shows the change, and reporting a failure here would make the
// caller believe the old state is still there.
void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::size_t MaxNameIn(const std::string& dir) {
  const long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

// The end of the chain of symbolic links that starts at `path` (`path`
// itself when it is none); a link to a missing file gives that file.
Result<fs::path> FollowLinks(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
    const fs::path target = fs::read_symlink(current, ec);
    if (ec) return SystemError("readlink", current.string(), ec.value());
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return SystemError("follow", path.string(), ELOOP);
}

// The file name that a temporary name was made for (perhaps shortened), or
// nothing when `fileName` is no temporary name.
std::string_view TempTarget(std::string_view fileName) {
  if (fileName.size() <= kTempOverhead || fileName.front() != '.') return {};
  const std::size_t mark = fileName.size() - kTempSuffixLength - kTempMark.size();
  if (fileName.substr(mark, kTempMark.size()) != kTempMark) return {};
  return fileName.substr(1, mark - 1);
}

// Removes the temporary files in `folder` whose target `keep` accepts.
template <class Accept>
std::vector<std::string> RemoveTempFiles(const std::string& folder, Accept accept) {
  std::vector<std::string> removed;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string_view target = TempTarget(name);
    if (target.empty() || !accept(target)) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path().string());
  }
  if (!removed.empty()) SyncDirectory(folder);
  return removed;
}

}  // namespace

std::string TempNameFor(std::string_view fileName, std::size_t maxName) {
  std::size_t keep =
      std::min(fileName.size(), maxName > kTempOverhead ? maxName - kTempOverhead : 1);
  // Never cut a UTF-8 sequence: step back over its continuation bytes.
  while (keep > 1 && keep < fileName.size() &&
         (static_cast<unsigned char>(fileName[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  return "." + std::string(fileName.substr(0, keep)) + std::string(kTempMark) + RandomSuffix();
}

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  auto followed = FollowLinks(path);
  if (!followed) return followed.error();
  const fs::path target = std::move(*followed);
  const std::string dir = FolderOf(target);
  const std::size_t maxName = MaxNameIn(dir);
  const std::string replaced = target.string();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = (fs::path(dir) / TempNameFor(target.filename().string(), maxName)).string();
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
  if (::rename(temp.c_str(), replaced.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return SystemError("rename", temp, err);
  }
  SyncDirectory(dir);
  return {};
}

Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return SystemError("remove", path, errno);
  SyncDirectory(FolderOf(path));
  return {};
}

bool IsLeftoverTempName(std::string_view fileName) { return !TempTarget(fileName).empty(); }

std::vector<std::string> RemoveLeftoverTempFiles(const std::string& folder) {
  return RemoveTempFiles(folder, [](std::string_view) { return true; });
}

std::vector<std::string> RemoveLeftoverTempFilesOf(const std::string& path) {
  // A temporary name holds the file name, or its start when that was long.
  const auto tempsOf = [](const fs::path& file) {
    const std::string name = file.filename().string();
    const std::string folder = FolderOf(file);
    // At most three bytes shorter: a cut steps back over a UTF-8 sequence.
    const std::size_t shortened = MaxNameIn(folder) - kTempOverhead - 3;
    return RemoveTempFiles(folder, [&](std::string_view target) {
      return target == name ||
             (target.size() >= shortened && std::string_view(name).starts_with(target));
    });
  };
  std::vector<std::string> removed = tempsOf(path);
  if (auto target = FollowLinks(path); target && *target != fs::path(path)) {
    for (std::string& file : tempsOf(*target)) removed.push_back(std::move(file));
  }
  return removed;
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
