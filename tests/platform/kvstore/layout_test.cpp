// Byte-exact checks of what the store writes, built by hand from the file
// layout rather than with the store's own encoder.
#include "platform/kvstore/layout.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kvstore/file_walker.h"
#include "platform/kvstore/kvstore.h"
#include "support/process/process.h"

namespace orvane::platform::kvstore {
namespace {

using testing::LoadLe;
using testsupport::ReadFile;

// A little-endian byte builder.
class Bytes {
 public:
  explicit Bytes(std::size_t size = 0) : s_(size, '\0') {}
  template <class T>
  Bytes& At(std::size_t offset, T v) {
    if (s_.size() < offset + sizeof v) s_.resize(offset + sizeof v);
    for (std::size_t i = 0; i < sizeof v; ++i) {
      s_[offset + i] = static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
    }
    return *this;
  }
  Bytes& Text(std::size_t offset, std::string_view t) {
    if (s_.size() < offset + t.size()) s_.resize(offset + t.size());
    s_.replace(offset, t.size(), t);
    return *this;
  }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

std::string MetaPage(std::uint32_t p, std::uint64_t txid, std::uint64_t root,
                     std::uint64_t freelist, std::uint64_t high_water) {
  Bytes b(p);
  b.At<std::uint64_t>(0, txid % 2).At<std::uint16_t>(8, 0x04);
  b.At<std::uint32_t>(16, 0xED0CDAED).At<std::uint32_t>(20, 2).At<std::uint32_t>(24, p);
  b.At<std::uint64_t>(32, root).At<std::uint64_t>(48, freelist).At<std::uint64_t>(56, high_water);
  b.At<std::uint64_t>(64, txid);
  b.At<std::uint64_t>(72, Fnv1a64(b.str().substr(16, 56)));
  return b.str();
}

TEST(KvLayout, Fnv1aMatchesPublishedVectors) {
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(KvLayout, NewFileIsExactlyFourPages) {
  for (std::uint32_t p : {4096u, 1024u}) {
    testsupport::TempDir dir;
    {
      auto db = Db::Open(dir.File("new.db"), {.page_size = p});
      ASSERT_TRUE(db.ok()) << db.error().Text();
    }
    std::string want = MetaPage(p, 0, 3, 2, 4) + MetaPage(p, 1, 3, 2, 4) +
                       Bytes(p).At<std::uint64_t>(0, 2).At<std::uint16_t>(8, 0x10).str() +
                       Bytes(p).At<std::uint64_t>(0, 3).At<std::uint16_t>(8, 0x02).str();
    EXPECT_EQ(ReadFile(dir.File("new.db")), want) << "page size " << p;
  }
}

// The logbook's shape: "DB" holds a nested bucket, so it gets a leaf page of
// its own; "SYSTEM" in it is small and stays inline in that leaf.
TEST(KvLayout, LeafWithInlineBucket) {
  testsupport::TempDir dir;
  const std::string path = dir.File("inline.db");
  {
    auto db = Db::Open(path, {.page_size = 4096});
    ASSERT_TRUE(db.ok());
    ASSERT_FALSE((*db)->Update([](Tx& tx) -> Error {
      auto top = tx.CreateBucket("DB");
      if (!top) return top.error();
      auto sys = (*top)->CreateBucket("SYSTEM");
      return sys ? (*sys)->Put("key1", "value1") : sys.error();
    }));
  }
  testing::FileWalker file(ReadFile(path), 4096);
  EXPECT_EQ(file.MetaField(64), 2u);  // the first commit after the two initial metas
  const std::string top = file.Page(file.MetaField(32));
  // Top-level leaf: one bucket element "DB" whose value is a header naming a page.
  ASSERT_EQ(LoadLe<std::uint16_t>(top, 8), 0x02);
  ASSERT_EQ(LoadLe<std::uint16_t>(top, 10), 1);
  EXPECT_EQ(top.substr(16, 16), Bytes()
                                    .At<std::uint32_t>(0, 1)
                                    .At<std::uint32_t>(4, 16)
                                    .At<std::uint32_t>(8, 2)
                                    .At<std::uint32_t>(12, 16)
                                    .str());
  EXPECT_EQ(top.substr(32, 2), "DB");
  const std::uint64_t db_root = LoadLe<std::uint64_t>(top, 34);
  EXPECT_EQ(LoadLe<std::uint64_t>(top, 42), 0u);

  // An inline value: bucket header (root 0, sequence 0), then a leaf image
  // with page id 0 holding the one pair.
  const std::string inline_value = Bytes(32)
                                       .At<std::uint16_t>(24, 0x02)
                                       .At<std::uint16_t>(26, 1)
                                       .At<std::uint32_t>(32, 0)
                                       .At<std::uint32_t>(36, 16)
                                       .At<std::uint32_t>(40, 4)
                                       .At<std::uint32_t>(44, 6)
                                       .Text(48, "key1value1")
                                       .str();
  std::string want = Bytes(4096)
                         .At<std::uint64_t>(0, db_root)
                         .At<std::uint16_t>(8, 0x02)
                         .At<std::uint16_t>(10, 1)
                         .At<std::uint32_t>(16, 1)
                         .At<std::uint32_t>(20, 16)
                         .At<std::uint32_t>(24, 6)
                         .At<std::uint32_t>(28, static_cast<std::uint32_t>(inline_value.size()))
                         .Text(32, "SYSTEM")
                         .Text(38, inline_value)
                         .str();
  EXPECT_EQ(file.Page(db_root), want);
  EXPECT_EQ(file.CheckPages(), "");
}

TEST(KvLayout, FreelistPageShortAndLongForm) {
  std::vector<Pgid> ids = {5, 9, 10};
  std::string page(4096, '\0');
  EncodeFreelist(page.data(), 7, 0, ids);
  EXPECT_EQ(page, Bytes(4096)
                      .At<std::uint64_t>(0, 7)
                      .At<std::uint16_t>(8, 0x10)
                      .At<std::uint16_t>(10, 3)
                      .At<std::uint64_t>(16, 5)
                      .At<std::uint64_t>(24, 9)
                      .At<std::uint64_t>(32, 10)
                      .str());
  ASSERT_EQ(DecodeFreelist(page, 7, 11).value(), ids);

  // Beyond 65,534 ids the count reads 0xFFFF and the first slot holds the number.
  std::vector<Pgid> many(70000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = 100 + i;
  std::string big(FreelistSize(many.size()), '\0');
  EncodeFreelist(big.data(), 7, 0, many);
  EXPECT_EQ(LoadLe<std::uint16_t>(big, 10), 0xFFFF);
  EXPECT_EQ(LoadLe<std::uint64_t>(big, 16), 70000u);
  EXPECT_EQ(LoadLe<std::uint64_t>(big, 24), 100u);
  EXPECT_EQ(LoadLe<std::uint64_t>(big, 24 + 8 * 69999), 70099u);
  EXPECT_EQ(DecodeFreelist(big, 7, 70100).value(), many);
}

// 70,000 pages freed at once go to a multi-page freelist in the long form,
// read back on open, and are reused rather than growing the file.
TEST(KvLayout, LongFreelistSurvivesReopen) {
  testsupport::TempDir dir;
  const std::string path = dir.File("free.db");
  {
    auto db = Db::Open(path, {.page_size = 512});
    ASSERT_TRUE(db.ok());
    ASSERT_FALSE((*db)->Update([](Tx& tx) -> Error {
      auto b = tx.CreateBucket("b");
      return b ? (*b)->Put("big", std::string(70000 * 512 - 64, 'x')) : b.error();
    }));
    ASSERT_FALSE((*db)->Update([](Tx& tx) { return tx.GetBucket("b")->Delete("big"); }));
  }
  testing::FileWalker file(ReadFile(path), 512);
  const std::string list = file.Page(file.MetaField(48));
  EXPECT_EQ(LoadLe<std::uint16_t>(list, 10), 0xFFFF);
  EXPECT_GE(LoadLe<std::uint64_t>(list, 16), 70000u);
  EXPECT_EQ(file.CheckPages(), "");

  const auto size = std::filesystem::file_size(path);
  auto db = Db::Open(path, {});
  ASSERT_TRUE(db.ok()) << db.error().Text();
  ASSERT_FALSE((*db)->Update(
      [](Tx& tx) { return tx.GetBucket("b")->Put("again", std::string(1000 * 512, 'y')); }));
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

}  // namespace
}  // namespace orvane::platform::kvstore
