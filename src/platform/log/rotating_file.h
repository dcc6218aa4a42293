// A log file that rotates by size: before a write would take it beyond the
// limit it is moved to a backup named after the rotation time (UTC, with
// milliseconds) and started afresh; only the newest backups are kept.
// Only a regular file is ever moved: a folder under the name is refused, and
// a file that cannot be opened for appending is left alone (records dropped).
//
//   /var/log/app.log -> /var/log/app-2020-01-31T13-05-09.123.log
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace orvane::platform::log {

class RotatingFile {
 public:
  static constexpr std::int64_t kMegabyte = 1048576;

  // The byte limit for a size setting in units of kMegabyte; 0 means 100.
  static std::int64_t LimitFromMegabytes(std::int64_t megabytes);

  // Refuses a path that names a folder.
  static error::Error CheckPath(const std::string& path);

  // Nothing is touched on disk until the first write.
  RotatingFile(std::string path, std::int64_t limit_bytes, std::int64_t max_backups);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends `data` whole, rotating first when it would not fit. Data longer
  // than the limit is refused and nothing is written.
  error::Error Write(std::string_view data);

 private:
  error::Error OpenExistingOrNew(std::int64_t pending);
  error::Error OpenNew();
  error::Error Rotate();
  std::string BackupName() const;
  void RemoveOldBackups() const;

  const std::string path_;
  const std::string dir_;
  const std::string base_;  // file name without its extension
  const std::string ext_;   // ".log", or empty
  const std::int64_t limit_;
  const std::int64_t max_backups_;

  std::mutex mutex_;  // guards the descriptor, the size and rotation
  int fd_ = -1;
  std::int64_t size_ = 0;
};

}  // namespace orvane::platform::log
