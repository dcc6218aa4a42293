#include "platform/log/rotating_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::platform::log {
namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewDirMode = 0744;
// "2006-01-02T15-04-05.000": the time part of a backup name.
constexpr std::size_t kStampLength = 23;

error::Error SystemError(const std::string& what, const std::string& path, int code) {
  return error::Error::New(what + " " + path + ": " + std::strerror(code));
}

error::Error FolderError(const std::string& path) {
  return error::Error::New("log file " + path + " is a folder");
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtensionOf(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

error::Error MakeDirectories(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return {};
  if (dir != "/" && dir != ".") {
    if (error::Error err = MakeDirectories(DirectoryOf(dir))) return err;
  }
  if (::mkdir(dir.c_str(), kNewDirMode) != 0 && errno != EEXIST) {
    return SystemError("can't make directories for new logfile", dir, errno);
  }
  return {};
}

error::Error WriteAll(int fd, std::string_view data, std::int64_t& written) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error::Error::New(std::string("write logfile: ") + std::strerror(errno));
    }
    written += n;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads the time of a backup name's stamp; false unless it is exactly in the
// form the rotation writes and names a real point in time.
bool ParseStamp(std::string_view stamp, std::int64_t& millis) {
  if (stamp.size() != kStampLength) return false;
  static constexpr std::string_view kShape = "dddd-dd-ddTdd-dd-dd.ddd";
  for (std::size_t i = 0; i < kStampLength; ++i) {
    bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (kShape[i] == 'd' ? !digit : stamp[i] != kShape[i]) return false;
  }
  auto number = [&](std::size_t at, std::size_t len) {
    int value = 0;
    for (std::size_t i = at; i < at + len; ++i) value = value * 10 + (stamp[i] - '0');
    return value;
  };
  // Calendar arithmetic with std::chrono, not timegm: the device's 32-bit
  // time_t cannot hold a stamp past 2038, and such a backup would sort as the
  // oldest and be removed first.
  using namespace std::chrono;
  const year_month_day date{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                            day{static_cast<unsigned>(number(8, 2))}};
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return false;
  const sys_seconds at = sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
  millis = static_cast<std::int64_t>(at.time_since_epoch().count()) * 1000 + number(20, 3);
  return true;
}

}  // namespace

error::Error RotatingFile::CheckPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FolderError(path);
  return {};
}

std::int64_t RotatingFile::LimitFromMegabytes(std::int64_t megabytes) {
  return (megabytes == 0 ? 100 : megabytes) * kMegabyte;
}

RotatingFile::RotatingFile(std::string path, std::int64_t limit_bytes, std::int64_t max_backups)
    : path_(std::move(path)),
      dir_(DirectoryOf(path_)),
      base_([&] {
        std::string name = FileNameOf(path_);
        return name.substr(0, name.size() - ExtensionOf(name).size());
      }()),
      ext_(ExtensionOf(FileNameOf(path_))),
      limit_(limit_bytes),
      max_backups_(max_backups) {}

RotatingFile::~RotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

error::Error RotatingFile::Write(std::string_view data) {
  std::lock_guard lock(mutex_);
  auto length = static_cast<std::int64_t>(data.size());
  if (length > limit_) {
    char text[96];
    std::snprintf(text, sizeof text, "write length %lld exceeds maximum file size %lld",
                  static_cast<long long>(length), static_cast<long long>(limit_));
    return error::Error::New(text);
  }
  if (fd_ < 0) {
    if (error::Error err = OpenExistingOrNew(length)) return err;
  }
  if (size_ + length > limit_) {
    if (error::Error err = Rotate()) return err;
  }
  return WriteAll(fd_, data, size_);
}

error::Error RotatingFile::OpenExistingOrNew(std::int64_t pending) {
  struct stat st {};
  error::Error err;
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) return SystemError("error getting log file info", path_, errno);
    err = OpenNew();
  } else if (S_ISREG(st.st_mode) && st.st_size + pending >= limit_) {
    err = OpenNew();  // moves the full file to a backup
  } else if (int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); fd >= 0) {
    fd_ = fd;
    size_ = S_ISREG(st.st_mode) ? st.st_size : 0;
  } else {
    // A file that cannot be appended to (or a folder) stays as it is; the
    // records are dropped, and the next write tries again.
    return SystemError("can't open logfile", path_, errno);
  }
  if (err) return err;
  // However the file was opened, backups left by earlier runs are pruned now.
  RemoveOldBackups();
  return {};
}

error::Error RotatingFile::Rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (error::Error err = OpenNew()) return err;
  RemoveOldBackups();
  return {};
}

error::Error RotatingFile::OpenNew() {
  if (error::Error err = MakeDirectories(dir_)) return err;
  mode_t mode = kNewFileMode;
  struct stat old {};
  const bool had_old = ::stat(path_.c_str(), &old) == 0;
  if (had_old && S_ISDIR(old.st_mode)) return FolderError(path_);
  // Only a regular file is moved to a backup; anything else (a device such
  // as /dev/null) is written on where it is.
  const bool regular = had_old && S_ISREG(old.st_mode);
  if (regular) {
    mode = old.st_mode & 07777;
    std::string backup = BackupName();
    if (::rename(path_.c_str(), backup.c_str()) != 0) {
      return SystemError("can't rename log file to", backup, errno);
    }
  }
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return SystemError("can't open new logfile", path_, errno);
  // The umask must not narrow what the old file allowed.
  if (!had_old || regular) (void)::fchmod(fd, mode);
  if (regular && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Only a privileged process can hand the file to another owner; keep
    // logging under our own.
  }
  fd_ = fd;
  size_ = 0;
  return {};
}

std::string RotatingFile::BackupName() const {
  for (;;) {
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    const sys_days day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss clock{now - day};
    char stamp[32];
    std::snprintf(
        stamp, sizeof stamp, "%04d-%02u-%02uT%02d-%02d-%02d.%03d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    std::string name = dir_ + "/" + base_ + "-" + stamp + ext_;
    // Two rotations within one millisecond would otherwise overwrite the
    // first backup; waiting for the next millisecond keeps both.
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return name;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void RotatingFile::RemoveOldBackups() const {
  DIR* dir = ::opendir(dir_.c_str());
  if (dir == nullptr) return;
  const std::string prefix = base_ + "-";
  std::vector<std::pair<std::int64_t, std::string>> backups;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (entry->d_type == DT_DIR) continue;
    if (name.size() < prefix.size() + ext_.size() || !name.starts_with(prefix) ||
        !name.ends_with(ext_)) {
      continue;
    }
    std::int64_t millis = 0;
    if (!ParseStamp(name.substr(prefix.size(), name.size() - prefix.size() - ext_.size()),
                    millis)) {
      continue;
    }
    backups.emplace_back(millis, std::string(name));
  }
  ::closedir(dir);
  if (static_cast<std::int64_t>(backups.size()) <= max_backups_) return;
  std::sort(backups.begin(), backups.end(), std::greater<>());
  for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(max_backups_, 0));
       i < backups.size(); ++i) {
    ::unlink((dir_ + "/" + backups[i].second).c_str());
  }
}

}  // namespace orvane::platform::log
