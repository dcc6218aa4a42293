// The database file reader: a fuzzed file is opened, every bucket is walked
// with cursors both ways, and one write is committed on top.
#include "platform/kvstore/kvstore.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kv = orvane::platform::kvstore;

namespace {

// One scratch file per fuzzing process, removed when it ends; in memory where
// the system has a tmpfs, since every commit syncs the file.
std::string scratch_dir;

const std::string& FilePath() {
  static const std::string path = [] {
    scratch_dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/orvane-fuzz-kvstore-XXXXXX"
                                                            : "/tmp/orvane-fuzz-kvstore-XXXXXX";
    if (mkdtemp(scratch_dir.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(scratch_dir); });
    return scratch_dir + "/fuzz.db";
  }();
  return path;
}

// Nested buckets are walked to a fixed depth: a fuzzed file may nest deeply,
// and the walk is the fuzz target's, not the store's.
void Walk(kv::Bucket& bucket, int depth) {
  if (depth > 16) return;
  kv::Cursor forward = bucket.NewCursor();
  std::size_t count = 0;
  for (auto entry = forward.First(); entry && count < 100000; entry = forward.Next(), ++count) {
    if (entry->bucket) {
      if (kv::Bucket* nested = bucket.GetBucket(entry->key)) Walk(*nested, depth + 1);
    } else {
      (void)bucket.Get(entry->key);
    }
  }
  kv::Cursor backward = bucket.NewCursor();
  count = 0;
  for (auto entry = backward.Last(); entry && count < 100000; entry = backward.Prev(), ++count) {
  }
  kv::Cursor seek = bucket.NewCursor();
  (void)seek.Seek("2020-01-31T14:05:09");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = FilePath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto db = kv::Db::Open(path, kv::Options{});
  if (!db) return 0;
  (void)(*db)->View([](kv::Tx& tx) {
    kv::Cursor top = tx.NewCursor();
    for (auto entry = top.First(); entry; entry = top.Next()) {
      if (kv::Bucket* bucket = tx.GetBucket(entry->key)) Walk(*bucket, 1);
    }
    return kv::Error{};
  });
  (void)(*db)->Update([](kv::Tx& tx) -> kv::Error {
    auto bucket = tx.CreateBucketIfNotExists("DB");
    if (!bucket) return bucket.error();
    auto system = (*bucket)->CreateBucketIfNotExists("SYSTEM");
    if (!system) return system.error();
    return (*system)->Put("2040-07-01T12:00:00+02:00", "{}");
  });
  return 0;
}
