// A read-only file system over a table of files held in memory. The console's
// and the API viewer's files are built into the program this way; large text
// files are kept gzip-compressed and inflated only while a handle reads them,
// so no file is ever held inflated in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace orvane::control::restapi::asset {

using platform::error::Error;
using platform::error::Result;

// One entry of a built-in table, as the build step writes it. Directories
// that no record names are made up with the zero time.
struct FileRecord {
  enum class Kind { kDirectory, kPlain, kCompressed };
  std::string_view path;  // absolute and clean, e.g. "/ui/js/app.js"
  std::int64_t mtime;     // seconds since 1970 (UTC)
  Kind kind;
  std::string_view data;  // the bytes, or one gzip member for kCompressed
  std::uint64_t size;     // the file's size (uncompressed)
};

// What stat and directory listings report.
struct FileInfo {
  std::string name;  // base name, "/" for the root
  std::uint64_t size = 0;
  std::uint32_t permissions = 0;  // 0755 for directories, 0444 for files
  std::chrono::sys_seconds mtime{};
  bool is_directory = false;
};

enum class Whence : int { kStart = 0, kCurrent = 1, kEnd = 2 };

// Opening a path that is not in the table fails with an error that wraps this.
const Error& ErrNotExist();
// ReadDir past the last entry fails with exactly this error.
const Error& ErrEndOfStream();

// An open file or directory. Belongs to one user at a time.
class File {
 public:
  virtual ~File() = default;
  // Reads up to buffer.size() bytes at the current position; 0 bytes for a
  // non-empty buffer means the end of the file.
  virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
  // Returns the new position; a file accepts any position (reads past the
  // end return 0 bytes).
  virtual Result<std::int64_t> Seek(std::int64_t offset, Whence whence) = 0;
  // The next `count` entries; all remaining ones when count <= 0.
  virtual Result<std::vector<FileInfo>> ReadDir(int count) = 0;
  virtual FileInfo Stat() const = 0;
  virtual void Close() {}
  // The stored gzip member of a compressed file; empty for the others.
  virtual std::string_view GzipBytes() const { return {}; }
};

class FileSystem {
 public:
  // The records must outlive the file system; they are never copied.
  explicit FileSystem(std::span<const FileRecord> records);
  ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // The name is taken as "/" + name and cleaned, so "ui/", "/ui" and
  // "/ui/css/../" all name the same entry.
  Result<std::unique_ptr<File>> Open(std::string_view name) const;

  struct Entry;

 private:
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
};

}  // namespace orvane::control::restapi::asset
