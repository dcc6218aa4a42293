/*
 * Builds an in-memory tree from a span of FileRecords and opens its entries as File handles. The
 * constructor stores one Entry per path in an ordered map, adds parent directories that no record
 * names, and links each entry into its parent's name-sorted child list. Open cleans the name,
 * finds the Entry and returns a handle matching its kind: a directory lister, a copy-out reader
 * over the stored bytes, or a GzipReader-backed reader that inflates on demand. Handles keep
 * references to Entries and to the records' bytes, so the FileSystem and the records must outlive
 * every handle.
 */
#include "control/restapi/asset/file_system.h"

#include <algorithm>
#include <array>

#include "control/restapi/asset/clean_path.h"
#include "control/restapi/asset/gzip_reader.h"

namespace orvane::control::restapi::asset {

namespace {

constexpr std::uint32_t kDirectoryPermissions = 0755;
constexpr std::uint32_t kFilePermissions = 0444;

// "/ui/js/app.js" gives "app.js"; the root keeps "/" as its name.
std::string_view BaseName(std::string_view path) {
  if (path == "/") {
    return path;
  }
  return path.substr(path.rfind('/') + 1);
}

std::string_view ParentOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // "/ui/js" gives "/ui", and "/ui" gives "/" because its only slash is at position 0.
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

Error InternalFailure(std::string text) { return Error::New(std::move(text)); }

}  // namespace

struct FileSystem::Entry {
  FileRecord record;
  // Holds raw pointers into the same map, which owns every Entry through unique_ptr.
  std::vector<const Entry*> children;  // sorted by name; directories only

  FileInfo Info() const {
    FileInfo info;
    info.name = std::string(BaseName(record.path));
    info.is_directory = record.kind == FileRecord::Kind::kDirectory;
    // Directories report size 0 even when their record has another size.
    info.size = info.is_directory ? 0 : record.size;
    info.permissions = info.is_directory ? kDirectoryPermissions : kFilePermissions;
    // A record mtime of 0 becomes the epoch, which HasTime-style checks read as "no time".
    info.mtime = std::chrono::sys_seconds(std::chrono::seconds(record.mtime));
    return info;
  }
};

const Error& ErrNotExist() {
  // A single static instance, so callers can recognise it through wrapping errors.
  static const Error error = Error::New("file does not exist");
  return error;
}

const Error& ErrEndOfStream() {
  static const Error error = Error::New("EOF");
  return error;
}

namespace {

using Entry = FileSystem::Entry;

class DirectoryHandle final : public File {
 public:
  explicit DirectoryHandle(const Entry& entry) : entry_(entry) {}

  Result<std::size_t> Read(std::span<char>) override {
    return InternalFailure("cannot Read from directory " + Stat().name);
  }

  Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override {
    // Only a rewind to the start is accepted; it restarts the listing from the first child.
    if (offset != 0 || whence != Whence::kStart) {
      return InternalFailure("unsupported Seek in directory " + Stat().name);
    }
    position_ = 0;
    return std::int64_t{0};
  }

  Result<std::vector<FileInfo>> ReadDir(int count) override {
    const auto& children = entry_.children;
    // The std::min keeps the subtraction from wrapping if the position ever passes the child
    // count.
    std::size_t left = children.size() - std::min(position_, children.size());
    // Only a positive count reports the end with ErrEndOfStream; a count <= 0 with nothing left
    // returns an empty vector.
    if (left == 0 && count > 0) {
      return ErrEndOfStream();
    }
    // With 5 children, position 3 and count 4, two entries are left, so two are returned and the
    // position becomes 5.
    std::size_t n = (count <= 0 || left < static_cast<std::size_t>(count))
                        ? left
                        : static_cast<std::size_t>(count);
    std::vector<FileInfo> infos;
    infos.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      infos.push_back(children[position_ + i]->Info());
    }
    position_ += n;
    return infos;
  }

  FileInfo Stat() const override { return entry_.Info(); }

 private:
  const Entry& entry_;
  std::size_t position_ = 0;
};

// What both kinds of file share: stat, no listing, a position.
class FileHandle : public File {
 public:
  explicit FileHandle(const Entry& entry) : entry_(entry) {}

  Result<std::vector<FileInfo>> ReadDir(int) override {
    return InternalFailure("cannot Readdir from file " + Stat().name);
  }

  FileInfo Stat() const override { return entry_.Info(); }

 protected:
  // The position that (offset, whence) names, unchecked.
  Result<std::int64_t> Resolve(std::int64_t offset, Whence whence, std::int64_t current) const {
    // No range check is done here: a position past the end or below zero is left to the caller.
    // kEnd counts from the uncompressed size.
    switch (whence) {
      case Whence::kStart:
        return offset;
      case Whence::kCurrent:
        return current + offset;
      case Whence::kEnd:
        return static_cast<std::int64_t>(entry_.record.size) + offset;
    }
    // Reached only for a Whence value outside the three named ones.
    return InternalFailure("invalid whence value: " + std::to_string(static_cast<int>(whence)));
  }

  const Entry& entry_;
};

class PlainFileHandle final : public FileHandle {
 public:
  using FileHandle::FileHandle;

  Result<std::size_t> Read(std::span<char> buffer) override {
    std::string_view data = entry_.record.data;
    // Reading at or past the end returns 0 bytes instead of failing.
    if (position_ >= static_cast<std::int64_t>(data.size())) {
      return std::size_t{0};
    }
    // Copies min(buffer size, bytes remaining) from the current position.
    std::size_t n = data.copy(buffer.data(), buffer.size(), static_cast<std::size_t>(position_));
    position_ += static_cast<std::int64_t>(n);
    return n;
  }

  Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override {
    auto target = Resolve(offset, whence, position_);
    if (!target) {
      return target;
    }
    // Negative positions are refused here, while positions past the end are kept.
    if (*target < 0) {
      return InternalFailure("seek " + Stat().name + ": invalid argument");
    }
    position_ = *target;
    return position_;
  }

 private:
  std::int64_t position_ = 0;
};

// Keeps the inflater's position (gr_pos_) apart from the one asked for
// (seek_pos_): seeking is free, and the next read moves the inflater, back to
// the start when it has to go backwards, by inflating and dropping bytes when
// it has to go forwards.
class CompressedFileHandle final : public FileHandle {
 public:
  CompressedFileHandle(const Entry& entry, std::unique_ptr<GzipReader> reader)
      : FileHandle(entry), reader_(std::move(reader)) {}

  Result<std::size_t> Read(std::span<char> buffer) override {
    if (!reader_) {
      return InternalFailure("read " + Stat().name + ": file already closed");
    }
    if (seek_pos_ < 0) {
      return InternalFailure("read " + Stat().name + ": negative position");
    }
    // Going backwards can only be done by inflating from the start again. A position of 500 after
    // reading to 10000 restarts the reader and drops the first 500 bytes.
    if (seek_pos_ < gr_pos_) {
      if (Error error = reader_->Restart()) {
        return error;
      }
      gr_pos_ = 0;
    }
    if (gr_pos_ < seek_pos_) {
      // Skip stops quietly at the end of the data, so a position past the end leads to a Read of 0
      // bytes.
      if (Error error = reader_->Skip(static_cast<std::uint64_t>(seek_pos_ - gr_pos_))) {
        return error;
      }
      gr_pos_ = seek_pos_;
    }
    auto n = reader_->Read(buffer);
    // Both positions move only on a successful read, so after an error the next call retries from
    // where it was.
    if (n) {
      gr_pos_ += static_cast<std::int64_t>(*n);
      seek_pos_ += static_cast<std::int64_t>(*n);
    }
    return n;
  }

  Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override {
    // Only records the wanted position; even a negative one is accepted and reported by the next
    // Read.
    auto target = Resolve(offset, whence, seek_pos_);
    if (target) {
      seek_pos_ = *target;
    }
    return target;
  }

  // Drops the inflater; every later Read fails.
  void Close() override { reader_.reset(); }

  std::string_view GzipBytes() const override { return entry_.record.data; }

 private:
  std::unique_ptr<GzipReader> reader_;
  std::int64_t gr_pos_ = 0;
  std::int64_t seek_pos_ = 0;
};

}  // namespace

FileSystem::FileSystem(std::span<const FileRecord> records) {
  auto root = std::make_unique<Entry>();
  // The root is inserted first so that a record with path "/" only replaces its record, and a
  // table with no records still has a root.
  root->record = FileRecord{"/", 0, FileRecord::Kind::kDirectory, {}, 0};
  entries_.emplace("/", std::move(root));
  for (const FileRecord& record : records) {
    // When two records share a path, the later one wins.
    auto& slot = entries_[std::string(record.path)];
    if (!slot) {
      slot = std::make_unique<Entry>();
    }
    slot->record = record;
  }
  // Make up directories that no record names, then link every entry to its
  // parent. The map is ordered by path, and a path sorts after its parent.
  std::vector<std::string> missing;
  for (const auto& [path, entry] : entries_) {
    // Walks each path up to the root, for example "/ui/js/app.js" through "/ui/js" and "/ui" to
    // "/". Parents are collected first and inserted afterwards, so the map is not changed while it
    // is being walked.
    for (std::string_view dir = path; dir != "/";) {
      dir = ParentOf(dir);
      if (!entries_.contains(dir)) {
        missing.emplace_back(dir);
      }
    }
  }
  for (const std::string& dir : missing) {
    auto& slot = entries_[dir];
    // A directory can be collected more than once; only the first insertion creates it. The empty
    // path given here is replaced by the map key in the next loop.
    if (!slot) {
      slot = std::make_unique<Entry>();
      slot->record = FileRecord{{}, 0, FileRecord::Kind::kDirectory, {}, 0};
    }
  }
  for (auto& [path, entry] : entries_) {
    entry->record.path = path;  // the map's key lives as long as the entry
    if (path != "/") {
      // Every parent exists by now, so find always succeeds here.
      entries_.find(ParentOf(path))->second->children.push_back(entry.get());
    }
  }
  for (auto& [path, entry] : entries_) {
    // Children are sorted by base name, which fixes the order of ReadDir results and of directory
    // listings.
    std::sort(entry->children.begin(), entry->children.end(), [](const Entry* a, const Entry* b) {
      return BaseName(a->record.path) < BaseName(b->record.path);
    });
  }
}

FileSystem::~FileSystem() = default;

Result<std::unique_ptr<File>> FileSystem::Open(std::string_view name) const {
  // The name is cleaned here too, so callers may pass uncleaned or relative names.
  std::string path = CleanPath(name);
  auto it = entries_.find(path);
  if (it == entries_.end()) {
    // The error wraps ErrNotExist, so callers can tell a missing entry from other failures.
    return Error::Wrap("open " + path + ": file does not exist", ErrNotExist());
  }
  const Entry& entry = *it->second;
  switch (entry.record.kind) {
    case FileRecord::Kind::kDirectory:
      return std::unique_ptr<File>(std::make_unique<DirectoryHandle>(entry));
    case FileRecord::Kind::kPlain:
      return std::unique_ptr<File>(std::make_unique<PlainFileHandle>(entry));
    case FileRecord::Kind::kCompressed: {
      // Each open gets its own inflater, so handles to the same compressed file never share a
      // position. Open also parses the gzip header now, so damaged bytes fail before any answer
      // starts.
      auto reader = GzipReader::Open(entry.record.data);
      if (!reader) {
        return Error::Wrap(
            "unexpected error reading own gzip compressed bytes: " + reader.error().Text(),
            reader.error());
      }
      return std::unique_ptr<File>(
          std::make_unique<CompressedFileHandle>(entry, std::move(reader).value()));
    }
  }
  // Reached only for a kind value outside the three named ones.
  return InternalFailure("open " + path + ": unknown entry kind");
}

}  // namespace orvane::control::restapi::asset
