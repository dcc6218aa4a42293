// Damaged and foreign files give a clear error, never a crash or a hang.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "platform/kvstore/file_walker.h"
#include "platform/kvstore/kvstore.h"
#include "support/process/process.h"

namespace orvane::platform::kvstore {
namespace {

using testing::LoadLe;
using testsupport::ReadFile;
using testsupport::WriteFile;

// With the page size fixed, a page's byte offset is its id times 4096, which every damage below
// relies on.
constexpr std::uint32_t kSamplePage = 4096;

template <class T>
void Poke(std::string& file, std::size_t at, T v) {
  std::memcpy(file.data() + at, &v, sizeof v);
}

// A file with an inline bucket nested in "small", a value on overflow pages
// in "large" and a bucket "tree" deep enough to have a branch root.
std::string MakeSample(const std::string& path) {
  auto db = Db::Open(path, {.page_size = kSamplePage});
  EXPECT_TRUE(db.ok());
  EXPECT_FALSE((*db)->Update([](Tx& tx) -> Error {
    auto tree = tx.CreateBucket("tree");
    if (!tree) return tree.error();
    // 400 keys, key1000 to key1399, each with a 60-byte value, fill enough pages for "tree" to get
    // a branch root.
    for (int i = 0; i < 400; ++i) {
      if (auto e = (*tree)->Put("key" + std::to_string(1000 + i), std::string(60, 'v'))) return e;
    }
    auto small = tx.CreateBucket("small");
    if (!small) return small.error();
    auto inner = (*small)->CreateBucket("inner");
    if (!inner) return inner.error();
    if (auto e = (*inner)->Put("a", "b")) return e;
    if (auto e = (*small)->Put("z", "1")) return e;
    auto large = tx.CreateBucket("large");
    // 3 * 4096 = 12288 bytes cannot fit one page, so this value goes on overflow pages.
    return large ? (*large)->Put("huge", std::string(3 * kSamplePage, 'h')) : large.error();
  }));
  return ReadFile(path);
}

// Opens the file, reads every bucket and value both ways, then tries a write.
Error OpenReadWrite(const std::string& path) {
  auto db = Db::Open(path, {.lock_timeout = std::chrono::milliseconds(500)});
  if (!db) return db.error();
  // walk opens each bucket entry through its parent's opener and recurses into it, then reads
  // every key backwards and seeks, so both cursor directions and Get run over damaged pages.
  std::function<void(Cursor, const std::function<Bucket*(const std::string&)>&)> walk =
      [&](Cursor c, const std::function<Bucket*(const std::string&)>& open) {
        for (auto e = c.First(); e; e = c.Next()) {
          if (!e->bucket) continue;
          if (Bucket* b = open(e->key)) {
            walk(b->NewCursor(), [b](const std::string& k) { return b->GetBucket(k); });
            Cursor inner = b->NewCursor();
            for (auto x = inner.Last(); x; x = inner.Prev()) b->Get(x->key);
            // key1200 lies in the middle of "tree", so the seek descends through the branch root.
            inner.Seek("key1200");
          }
        }
      };
  Error read = (*db)->View([&](Tx& tx) {
    walk(tx.NewCursor(), [&tx](const std::string& k) { return tx.GetBucket(k); });
    return Error();
  });
  Error write = (*db)->Update([](Tx& tx) -> Error {
    auto b = tx.CreateBucketIfNotExists("tree");
    if (!b) return b.error();
    for (int i = 0; i < 50; ++i) {
      // Rewrites 50 keys, key1000, key1008, ..., key1392, spread over the whole of "tree".
      if (auto e = (*b)->Put("key" + std::to_string(1000 + 8 * i), "new")) return e;
    }
    return Error();
  });
  // A read error is returned before a write error; an empty result means both succeeded.
  return read ? read : write;
}

struct Corruption {
  std::string name;
  std::function<void(std::string& file, testing::FileWalker& walker)> damage;
  // Points at the sentinel the damage must produce; the check uses Is, which compares identity,
  // not text.
  const Error* want;
};

constexpr std::uint64_t kRootAt = 32, kFreelistAt = 48;  // fields of the meta page

// The root page of the top-level bucket `name`.
std::uint64_t BucketRoot(const testing::FileWalker& w, const std::string& name) {
  const std::string top = w.Page(w.MetaField(kRootAt));
  // The top bucket's page holds its element count at offset 10, with 16-byte elements from offset
  // 16.
  for (std::uint16_t i = 0; i < LoadLe<std::uint16_t>(top, 10); ++i) {
    const std::size_t e = 16 + 16 * i;
    // The key's position is relative to its element and read at +4, with its size at +8.
    const std::size_t key = e + LoadLe<std::uint32_t>(top, e + 4);
    if (top.substr(key, LoadLe<std::uint32_t>(top, e + 8)) == name) {
      // A bucket's value starts right after its key and opens with the bucket's root page id.
      return LoadLe<std::uint64_t>(top, key + name.size());
    }
  }
  return 0;
}

TEST(KvCorruption, DamagedFilesGiveClearErrors) {
  const std::uint64_t root_at = kRootAt, freelist_at = kFreelistAt;
  auto bucket_root = BucketRoot;
  // The same 32-bit value goes into both meta pages, so neither is left as a fallback.
  auto both_metas = [](std::string& f, std::size_t at, std::uint32_t v) {
    Poke(f, at, v);
    Poke(f, kSamplePage + at, v);
  };
  const std::vector<Corruption> cases = {
      {"shorter than two pages", [](std::string& f, auto&) { f.resize(100); }, &ErrFileTooSmall},
      {"all zeros", [](std::string& f, auto&) { f.assign(4 * kSamplePage, '\0'); }, &ErrInvalid},
      {"foreign text", [](std::string& f, auto&) { f.assign(3 * kSamplePage, 'x'); }, &ErrInvalid},
      {"other version", [&](std::string& f, auto&) { both_metas(f, 20, 1); }, &ErrVersionMismatch},
      {"both checksums wrong", [&](std::string& f, auto&) { both_metas(f, 72, 0xBAD); },
       &ErrChecksum},
      {"truncated after the metas", [](std::string& f, auto&) { f.resize(3 * kSamplePage); },
       &ErrInvalid},
      {"meta root beyond the file",
       [](std::string& f, auto&) {
         // Checksum 0 is accepted untested, so the field itself must be checked.
         for (std::size_t m : {0u, kSamplePage}) {
           // Page 2^30 of 4096 bytes would start 4 TiB into the file.
           Poke<std::uint64_t>(f, m + 32, 1u << 30);
           Poke<std::uint64_t>(f, m + 72, 0);
         }
       },
       &ErrInvalid},
      {"freelist id out of range",
       [&](std::string& f, testing::FileWalker& w) {
         const std::size_t list = w.MetaField(freelist_at) * kSamplePage;
         // One entry in the freelist page, whose count is at +10 and ids start at +16, naming page
         // 2^20, which is 4 GiB into the file.
         Poke<std::uint16_t>(f, list + 10, 1);
         Poke<std::uint64_t>(f, list + 16, 1u << 20);
       },
       &ErrInvalid},
      {"freelist count beyond its page",
       [&](std::string& f, testing::FileWalker& w) {
         // 65535 ids of 8 bytes would need 524280 bytes, far more than the 4096-byte page holding
         // them.
         Poke<std::uint16_t>(f, w.MetaField(freelist_at) * kSamplePage + 10, 0xFFFF);
         Poke<std::uint64_t>(f, w.MetaField(freelist_at) * kSamplePage + 16, 1ull << 40);
       },
       &ErrInvalid},
      {"branch child out of range",
       [&](std::string& f, testing::FileWalker& w) {
         // Element 0 of the branch root keeps its child page id at +8; page 2^24 lies 64 GiB in.
         Poke<std::uint64_t>(f, bucket_root(w, "tree") * kSamplePage + 16 + 8, 1u << 24);
       },
       &ErrInvalid},
      {"branch child is itself",
       [&](std::string& f, testing::FileWalker& w) {
         const std::uint64_t root = bucket_root(w, "tree");
         for (std::uint16_t i = 0; i < LoadLe<std::uint16_t>(f, root * kSamplePage + 10); ++i) {
           // Every child points back at the root, so a descent that follows them unchecked would
           // loop forever; an error is expected instead.
           Poke<std::uint64_t>(f, root * kSamplePage + 16 + 16 * i + 8, root);
         }
       },
       &ErrInvalid},
      {"branch child is the freelist",
       [&](std::string& f, testing::FileWalker& w) {
         Poke<std::uint64_t>(f, bucket_root(w, "tree") * kSamplePage + 16 + 8,
                             w.MetaField(freelist_at));
       },
       &ErrInvalid},
      {"element count beyond the page",
       [&](std::string& f, testing::FileWalker& w) {
         // 65535 elements of 16 bytes would take 1048560 bytes of a 4096-byte page.
         Poke<std::uint16_t>(f, w.MetaField(root_at) * kSamplePage + 10, 0xFFFF);
       },
       &ErrInvalid},
      {"key position beyond the page",
       [&](std::string& f, testing::FileWalker& w) {
         Poke<std::uint32_t>(f, w.MetaField(root_at) * kSamplePage + 16 + 4, 0x7FFFFFF0);
       },
       &ErrInvalid},
      {"value size beyond the page",
       [&](std::string& f, testing::FileWalker& w) {
         Poke<std::uint32_t>(f, w.MetaField(root_at) * kSamplePage + 16 + 12, 0xFFFFFFFF);
       },
       &ErrInvalid},
      {"empty key",
       [&](std::string& f, testing::FileWalker& w) {
         Poke<std::uint32_t>(f, w.MetaField(root_at) * kSamplePage + 16 + 8, 0);
       },
       &ErrInvalid},
      {"keys out of order",
       [&](std::string& f, testing::FileWalker& w) {
         // Positions are relative to their element, and element 1 starts 16 bytes after element 0.
         // So element 0's position minus 16 points element 1 at the same key, leaving two equal
         // keys.
         const std::size_t page = bucket_root(w, "tree") * kSamplePage;
         // Element 1's key becomes element 0's key.
         Poke<std::uint32_t>(f, page + 16 + 16 + 4, LoadLe<std::uint32_t>(f, page + 16 + 4) - 16);
       },
       &ErrInvalid},
      {"overflow beyond the file",
       [&](std::string& f, testing::FileWalker& w) {
         // Offset 12 of the branch root's header, the field this case calls overflow, is set to
         // nearly 2^32.
         Poke<std::uint32_t>(f, bucket_root(w, "tree") * kSamplePage + 12, 0xFFFFFFF0);
       },
       &ErrInvalid},
      {"page with a foreign id",
       [&](std::string& f, testing::FileWalker& w) {
         // The page's first 8 bytes become 999, which no longer matches the id given by its
         // position.
         Poke<std::uint64_t>(f, bucket_root(w, "small") * kSamplePage, 999);
       },
       &ErrInvalid},
      {"tree page marked as freelist",
       [&](std::string& f, testing::FileWalker& w) {
         Poke<std::uint16_t>(f, bucket_root(w, "tree") * kSamplePage + 8, 0x10);
       },
       &ErrInvalid},
      {"bucket root names a meta page",
       [&](std::string& f, testing::FileWalker& w) {
         const std::size_t top = w.MetaField(root_at) * kSamplePage;
         // The value of top element 0 lies at element start plus key position plus key size; its
         // root id becomes 1, the second meta page.
         Poke<std::uint64_t>(f,
                             top + 16 + LoadLe<std::uint32_t>(f, top + 16 + 4) +
                                 LoadLe<std::uint32_t>(f, top + 16 + 8),
                             1);
       },
       &ErrInvalid},
      {"inline bucket image cut short",
       [&](std::string& f, testing::FileWalker& w) {
         // "inner" (element 0) lives inline in "small"'s leaf: claim more
         // elements than its image holds.
         const std::size_t inner = bucket_root(w, "small") * kSamplePage + 16;
         const std::size_t value =
             inner + LoadLe<std::uint32_t>(f, inner + 4) + LoadLe<std::uint32_t>(f, inner + 8);
         // The inline value has 16 bytes before its page image; the image's element count at +10
         // becomes 500.
         Poke<std::uint16_t>(f, value + 16 + 10, 500);
       },
       &ErrInvalid},
  };
  testsupport::TempDir dir;
  const std::string good = MakeSample(dir.File("good.db"));
  for (const Corruption& c : cases) {
    std::string bytes = good;
    // The walker reads the undamaged copy, so each case finds its offsets in the good layout.
    testing::FileWalker walker(good, kSamplePage);
    c.damage(bytes, walker);
    const std::string path = dir.File("bad.db");
    WriteFile(path, bytes);
    Error e = OpenReadWrite(path);
    EXPECT_TRUE(e.Is(*c.want)) << c.name << ": " << (e ? e.Text() : "no error");
  }
  WriteFile(dir.File("bad.db"), good);
  // The undamaged file passes the same open, read and write, so each error above comes from its
  // damage.
  EXPECT_FALSE(OpenReadWrite(dir.File("bad.db")));
}

// A freelist that also lists a page of the tree would let the next commit
// overwrite live data: writing is refused, reading goes on.
TEST(KvCorruption, FreelistListingALivePageRefusesWritingAndStaysReadable) {
  testsupport::TempDir dir;
  std::string bytes = MakeSample(dir.File("good.db"));
  const testing::FileWalker walker(bytes, kSamplePage);
  const std::size_t list = walker.MetaField(kFreelistAt) * kSamplePage;
  const std::uint64_t live = BucketRoot(walker, "tree");
  // One freelist entry naming "tree"'s root page, which the tree still uses.
  Poke<std::uint16_t>(bytes, list + 10, 1);
  Poke<std::uint64_t>(bytes, list + 16, live);
  const std::string path = dir.File("bad.db");
  WriteFile(path, bytes);

  auto db = Db::Open(path, {});
  ASSERT_TRUE(db.ok()) << db.error().Text();
  // The refusal holds for a second commit too, not only for the first after opening.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Error e = (*db)->Update([](Tx& tx) { return tx.GetBucket("tree")->Put("key1000", "new"); });
    EXPECT_TRUE(e.Is(ErrInvalid)) << (e ? e.Text() : "no error");
    EXPECT_NE(e.Text().find("freelist lists page " + std::to_string(live)), std::string::npos)
        << e.Text();
  }
  std::size_t keys = 0;
  EXPECT_FALSE((*db)->View([&](Tx& tx) {
    Cursor c = tx.GetBucket("tree")->NewCursor();
    for (auto e = c.First(); e; e = c.Next()) keys += e->value == std::string(60, 'v');
    return Error();
  }));
  EXPECT_EQ(keys, 400u);
  ASSERT_FALSE((*db)->Close());
  // After Close the file is byte for byte the damaged file, so no refused commit wrote anything.
  EXPECT_EQ(ReadFile(path), bytes);
}

// Random damage anywhere may be caught or may read as other data, but it
// never crashes the reader or the writer, nor makes them loop.
TEST(KvCorruption, RandomDamageNeverCrashes) {
  testsupport::TempDir dir;
  const std::string good = MakeSample(dir.File("good.db"));
  // A fixed seed damages the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(99);
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    // Aim at the pages in use, where a flip matters most.
    const std::size_t span = std::min<std::size_t>(bytes.size(), 16 * kSamplePage);
    for (int flips = 1 + static_cast<int>(rng() % 6); flips > 0; --flips) {
      // One to six flips per round; xor with 1 to 255 always changes the byte it hits.
      bytes[rng() % span] ^= static_cast<char>(1 + rng() % 255);
    }
    WriteFile(dir.File("bad.db"), bytes);
    refused += static_cast<bool>(OpenReadWrite(dir.File("bad.db")));
  }
  // Across 300 rounds, at least one damage must be reported as an error.
  EXPECT_GT(refused, 0);
}

// A broken current meta falls back to the previous commit; a checksum of 0
// is not tested at all.
TEST(KvCorruption, FallsBackToTheOtherMeta) {
  testsupport::TempDir dir;
  const std::string path = dir.File("meta.db");
  {
    auto db = Db::Open(path, {.page_size = kSamplePage});
    ASSERT_TRUE(db.ok());
    for (const char* v : {"first", "second"}) {
      ASSERT_FALSE((*db)->Update([v](Tx& tx) -> Error {
        auto b = tx.CreateBucketIfNotExists("b");
        return b ? (*b)->Put("k", v) : b.error();
      }));
    }
  }
  // Opens a damaged copy and returns the value stored at "k", or the text of the open error.
  auto value_after = [&](const std::function<void(std::string&)>& damage) {
    std::string bytes = ReadFile(path);
    damage(bytes);
    const std::string copy = dir.File("copy.db");
    WriteFile(copy, bytes);
    std::string got;
    auto db = Db::Open(copy, {});
    if (!db) return db.error().Text();
    (*db)->View([&](Tx& tx) {
      got = tx.GetBucket("b")->Get("k").value_or("missing");
      return Error();
    });
    return got;
  };
  // Commits 2 and 3 wrote metas 0 and 1; the latest is in page 1.
  EXPECT_EQ(value_after([](std::string&) {}), "second");
  // A bad checksum in meta 1 sends the reader back to meta 0, the commit that wrote "first".
  EXPECT_EQ(value_after([](std::string& f) { Poke<std::uint64_t>(f, kSamplePage + 72, 12345); }),
            "first");
  // Damage to the older meta 0 leaves the latest commit, in meta 1, readable.
  EXPECT_EQ(value_after([](std::string& f) { Poke<std::uint64_t>(f, 72, 12345); }), "second");
  // With meta 1's checksum zeroed, meta 1 is still chosen and "second" reads.
  EXPECT_EQ(value_after([](std::string& f) { Poke<std::uint64_t>(f, kSamplePage + 72, 0); }),
            "second");
}

}  // namespace
}  // namespace orvane::platform::kvstore
