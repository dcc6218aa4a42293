#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "platform/kvstore/file_walker.h"
#include "platform/kvstore/kvstore.h"
#include "support/process/process.h"

namespace orvane::platform::kvstore {
namespace {

using Model = std::map<std::string, std::string>;

std::unique_ptr<Db> OpenDb(const std::string& path, Options options = {}) {
  auto db = Db::Open(path, options);
  EXPECT_TRUE(db.ok()) << db.error().Text();
  return db ? std::move(*db) : nullptr;
}

Model ReadAll(Bucket& b) {
  Model out;
  Cursor c = b.NewCursor();
  for (auto e = c.First(); e; e = c.Next()) out[e->key] = e->value;
  return out;
}

Model ReadBucket(Db& db, const std::string& name) {
  Model out;
  Error e = db.View([&](Tx& tx) {
    if (Bucket* b = tx.GetBucket(name)) out = ReadAll(*b);
    return Error();
  });
  EXPECT_FALSE(e) << e.Text();
  return out;
}

std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%06d", i);
  return buf;
}

TEST(KvStore, CreatesFileWithOwnerOnlyPermissions) {
  testsupport::TempDir dir;
  auto db = OpenDb(dir.File("a.db"));
  struct stat st;
  ASSERT_EQ(stat(dir.File("a.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Random puts and deletes across many commits, some rolled back, checked
// against a map after every commit, after reopening, and in both directions
// of the cursor. Small pages force splits, merges, overflow pages and
// inline buckets turning into trees and back.
TEST(KvStore, MatchesModelAcrossCommitsAndReopen) {
  testsupport::TempDir dir;
  const std::string path = dir.File("model.db");
  std::mt19937 rng(7);
  Model model;
  for (std::uint32_t page_size : {512u, 4096u}) {
    std::filesystem::remove(path);
    model.clear();
    auto db = OpenDb(path, {.page_size = page_size});
    for (int round = 0; round < 120; ++round) {
      Model next = model;
      const bool rollback = round % 9 == 4;
      Error e = db->Update([&](Tx& tx) -> Error {
        auto b = tx.CreateBucketIfNotExists("data");
        if (!b) return b.error();
        const int ops = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < ops; ++i) {
          std::string key = Key(static_cast<int>(rng() % 400));
          if (rng() % 3 == 0) {
            if (auto err = (*b)->Delete(key)) return err;
            next.erase(key);
          } else {
            // Mostly small values, sometimes larger than a page.
            std::size_t size = rng() % 10 == 0 ? page_size * 2 + rng() % 100 : rng() % 60;
            std::string value(size, static_cast<char>('a' + rng() % 26));
            if (auto err = (*b)->Put(key, value)) return err;
            next[key] = value;
          }
        }
        return rollback ? Error::New("rolled back on purpose") : Error();
      });
      if (rollback) {
        EXPECT_TRUE(e);
      } else {
        ASSERT_FALSE(e) << e.Text();
        model = next;
      }
      ASSERT_EQ(ReadBucket(*db, "data"), model) << "round " << round;
      testing::FileWalker walker(testsupport::ReadFile(path), page_size);
      ASSERT_EQ(walker.CheckPages(), "") << "round " << round;
    }
    // Backwards iteration and seeks on the final state.
    ASSERT_FALSE(db->View([&](Tx& tx) {
      Cursor c = tx.GetBucket("data")->NewCursor();
      auto it = model.rbegin();
      for (auto e = c.Last(); e; e = c.Prev(), ++it) {
        if (it == model.rend() || e->key != it->first) return Error::New("prev out of order");
      }
      if (it != model.rend()) return Error::New("prev missed entries");
      for (int probe : {0, 57, 199, 399, 400}) {
        auto want = model.lower_bound(Key(probe));
        auto got = c.Seek(Key(probe));
        if (want == model.end() ? got.has_value() : (!got || got->key != want->first)) {
          return Error::New("seek " + Key(probe));
        }
      }
      return Error();
    }));
    ASSERT_FALSE(db->Close());
    db = OpenDb(path);
    ASSERT_EQ(db->PageSize(), page_size);
    EXPECT_EQ(ReadBucket(*db, "data"), model);
  }
}

TEST(KvStore, NestedBucketsAndTheirErrors) {
  testsupport::TempDir dir;
  auto db = OpenDb(dir.File("n.db"));
  ASSERT_FALSE(db->Update([](Tx& tx) -> Error {
    auto top = tx.CreateBucket("top");
    if (!top) return top.error();
    auto inner = (*top)->CreateBucket("inner");
    if (!inner) return inner.error();
    if (auto e = (*inner)->Put("a", "1")) return e;
    auto deep = (*inner)->CreateBucket("deep");
    if (!deep) return deep.error();
    if (auto e = (*deep)->Put("x", std::string(3000, 'x'))) return e;
    return (*top)->Put("plain", "v");
  }));
  ASSERT_FALSE(db->Update([](Tx& tx) -> Error {
    Bucket* top = tx.GetBucket("top");
    EXPECT_TRUE(tx.CreateBucket("top").error().Is(ErrBucketExists));
    EXPECT_TRUE(top->CreateBucket("plain").error().Is(ErrIncompatibleValue));
    EXPECT_TRUE(top->Put("inner", "v").Is(ErrIncompatibleValue));
    EXPECT_TRUE(top->Delete("inner").Is(ErrIncompatibleValue));
    EXPECT_TRUE(top->DeleteBucket("plain").Is(ErrIncompatibleValue));
    EXPECT_TRUE(top->DeleteBucket("nope").Is(ErrBucketNotFound));
    EXPECT_TRUE(top->Insert("plain", "other").Is(ErrKeyExists));
    EXPECT_TRUE(top->Insert("inner", "other").Is(ErrKeyExists));
    EXPECT_FALSE(top->Insert("new", "n"));
    EXPECT_TRUE(top->Put("", "v").Is(ErrKeyRequired));
    EXPECT_TRUE(top->Insert("", "v").Is(ErrKeyRequired));
    EXPECT_TRUE(top->Put(std::string(kMaxKeySize + 1, 'k'), "v").Is(ErrKeyTooLarge));
    EXPECT_TRUE(top->CreateBucket("").error().Is(ErrBucketNameRequired));
    EXPECT_EQ(top->GetBucket("plain"), nullptr);
    EXPECT_EQ(top->Get("inner"), std::nullopt);
    EXPECT_EQ(top->GetBucket("inner")->GetBucket("deep")->Get("x"), std::string(3000, 'x'));
    return Error();
  }));
  ASSERT_FALSE(db->View([](Tx& tx) -> Error {
    EXPECT_TRUE(tx.GetBucket("top")->Put("k", "v").Is(ErrTxNotWritable));
    EXPECT_TRUE(tx.CreateBucket("b").error().Is(ErrTxNotWritable));
    Cursor c = tx.GetBucket("top")->NewCursor();
    auto first = c.First();
    EXPECT_TRUE(first && first->key == "inner" && first->bucket);
    return Error();
  }));
  // Deleting a bucket releases its pages (and those of its nested ones) for reuse.
  ASSERT_FALSE(db->Update([](Tx& tx) { return tx.GetBucket("top")->DeleteBucket("inner"); }));
  testing::FileWalker walker(testsupport::ReadFile(db->Path()), db->PageSize());
  EXPECT_EQ(walker.CheckPages(), "");
  ASSERT_FALSE(db->Update([](Tx& tx) -> Error {
    EXPECT_EQ(tx.GetBucket("top")->GetBucket("inner"), nullptr);
    return Error();
  }));
  EXPECT_EQ(ReadBucket(*db, "top"), (Model{{"new", "n"}, {"plain", "v"}}));
}

TEST(KvStore, ACommitThatChangesNothingWritesOnlyItsMeta) {
  testsupport::TempDir dir;
  auto db = OpenDb(dir.File("c.db"));
  auto put = [&](const std::string& key) {
    return db->Update([&](Tx& tx) -> Error {
      auto b = tx.CreateBucketIfNotExists("b");
      return b ? (*b)->Put(key, std::string(500, 'v')) : b.error();
    });
  };
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(put("k" + std::to_string(i)));
  const std::uint32_t p = db->PageSize();
  const std::string before = testsupport::ReadFile(db->Path());
  ASSERT_FALSE(db->Update([](Tx& tx) -> Error {
    auto b = tx.CreateBucketIfNotExists("b");
    if (!b) return b.error();
    EXPECT_TRUE((*b)->Insert("k1", "x").Is(ErrKeyExists));
    return (*b)->Delete("missing");
  }));
  const std::string after = testsupport::ReadFile(db->Path());
  ASSERT_EQ(after.size(), before.size());
  // Only the meta page of the new commit differs; its freelist is the old one.
  EXPECT_EQ(after.substr(2 * p), before.substr(2 * p));
  testing::FileWalker walker(after, p);
  EXPECT_EQ(walker.MetaField(48), testing::FileWalker(before, p).MetaField(48));
  EXPECT_EQ(walker.MetaField(64), testing::FileWalker(before, p).MetaField(64) + 1);
  EXPECT_EQ(walker.CheckPages(), "");
  // Later changes go on as usual.
  ASSERT_FALSE(put("k99"));
  EXPECT_EQ(ReadBucket(*db, "b").size(), 21u);
  EXPECT_EQ(testing::FileWalker(testsupport::ReadFile(db->Path()), p).CheckPages(), "");
}

// A counter of this process's I/O: "syscw:" counts write calls (every write
// and pwritev once), "wchar:" the bytes handed to them.
std::uint64_t IoCounter(std::string_view counter) {
  std::ifstream in("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (in >> name >> value) {
    if (name == counter) return value;
  }
  return 0;
}

// Entries appended one commit each, as the logbook stores them: once the
// pages of the first commits are free again, a commit writes all its pages
// with one vectored write and then its meta, and the file does not grow
// beyond what holds the entries. A commit copies only its path: the full
// neighbour of a page that has just split is not merged with it and split
// again.
TEST(KvStore, AppendingCommitsWriteTheirPagesTogether) {
  testsupport::TempDir dir;
  auto db = OpenDb(dir.File("a.db"), {.page_size = 4096, .fill_percent = 1.0});
  auto append = [&](int i) {
    return db->Update([&](Tx& tx) -> Error {
      auto top = tx.CreateBucketIfNotExists("DB");
      if (!top) return top.error();
      auto entries = (*top)->CreateBucketIfNotExists("SYSTEM");
      return entries ? (*entries)->Insert(Key(i), std::string(150, 'v')) : entries.error();
    });
  };
  int i = 0;
  for (; i < 100; ++i) ASSERT_FALSE(append(i));
  constexpr int kCommits = 400;
  const std::uint64_t calls = IoCounter("syscw:");
  const std::uint64_t bytes = IoCounter("wchar:");
  for (; i < 100 + kCommits; ++i) ASSERT_FALSE(append(i));
  const double per_commit = static_cast<double>(IoCounter("syscw:") - calls) / kCommits;
  // A commit that splits a page may need one page apart from its run.
  EXPECT_LE(per_commit, 2.2);
  // The path (a leaf of SYSTEM and its branch, the leaves of DB and of the
  // top-level tree) and the freelist: 5 pages, a sixth where a leaf splits
  // (about one commit in twenty), and the meta.
  const double pages = static_cast<double>(IoCounter("wchar:") - bytes) / kCommits / 4096;
  EXPECT_LE(pages, 5.15);
  const std::string file = testsupport::ReadFile(db->Path());
  testing::FileWalker walker(file, 4096);
  EXPECT_EQ(walker.CheckPages(), "");
  // 500 entries of about 170 bytes fill some 25 leaves; the rest is the
  // commits' spare pages.
  EXPECT_LE(walker.MetaField(56), 100u);
}

// A branch that has just filled its page splits when its next child comes,
// leaving the new page two children, instead of taking the child into an
// overflow page that every commit until the next child rewrites and rereads.
TEST(KvStore, AFullBranchSplitsInsteadOfOverflowing) {
  testsupport::TempDir dir;
  constexpr std::uint32_t kPage = 512;  // 21 children fill a branch page
  auto db = OpenDb(dir.File("a.db"), {.page_size = kPage, .fill_percent = 1.0});
  for (int i = 0; i < 300; ++i) {
    ASSERT_FALSE(db->Update([&](Tx& tx) -> Error {
      auto b = tx.CreateBucketIfNotExists("b");
      return b ? (*b)->Insert(Key(i), std::string(100, 'v')) : b.error();
    }));
    testing::FileWalker walker(testsupport::ReadFile(db->Path()), kPage);
    ASSERT_EQ(walker.CheckPages(), "") << "after entry " << i;
    ASSERT_EQ(walker.OverflowingBranches(), 0u) << "after entry " << i;
  }
  EXPECT_EQ(ReadBucket(*db, "b").size(), 300u);
}

TEST(KvStore, SequencesPersist) {
  testsupport::TempDir dir;
  const std::string path = dir.File("s.db");
  {
    auto db = OpenDb(path);
    for (int i = 0; i < 3; ++i) {
      ASSERT_FALSE(db->Update([](Tx& tx) -> Error {
        auto b = tx.CreateBucketIfNotExists("b");
        return b ? (*b)->NextSequence().error() : b.error();
      }));
    }
  }
  auto db = OpenDb(path);
  ASSERT_FALSE(db->View([](Tx& tx) {
    EXPECT_EQ(tx.GetBucket("b")->Sequence(), 3u);
    return Error();
  }));
}

// A reader keeps seeing its snapshot while a writer changes and commits, and
// the pages that snapshot needs are not reused until the reader ends.
TEST(KvStore, ReaderKeepsSnapshotWhileWriterReusesPages) {
  testsupport::TempDir dir;
  auto db = OpenDb(dir.File("r.db"), {.page_size = 1024});
  auto fill = [&](char c) {
    return db->Update([&](Tx& tx) -> Error {
      auto b = tx.CreateBucketIfNotExists("b");
      if (!b) return b.error();
      for (int i = 0; i < 200; ++i) {
        if (auto e = (*b)->Put(Key(i), std::string(20, c))) return e;
      }
      return Error();
    });
  };
  ASSERT_FALSE(fill('a'));
  auto reader = db->Begin(false);
  ASSERT_TRUE(reader.ok());
  const Model before = ReadAll(*(*reader)->GetBucket("b"));
  for (char c : {'b', 'c', 'd', 'e'}) ASSERT_FALSE(fill(c));
  EXPECT_EQ(ReadAll(*(*reader)->GetBucket("b")), before);
  EXPECT_FALSE((*reader)->Err());
  ASSERT_FALSE((*reader)->Rollback());
  EXPECT_EQ(ReadBucket(*db, "b").at(Key(0)), std::string(20, 'e'));

  // With no reader left, repeated rewrites reuse freed pages: the file
  // stops growing.
  for (char c : {'f', 'g', 'h'}) ASSERT_FALSE(fill(c));
  struct stat st1, st2;
  stat(db->Path().c_str(), &st1);
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(fill(static_cast<char>('i' + i % 10)));
  stat(db->Path().c_str(), &st2);
  EXPECT_EQ(st1.st_size, st2.st_size);
}

// Readers on other threads, running while commits land, always see a whole
// commit: the counter and the number of keys agree.
TEST(KvStore, ConcurrentReadersSeeWholeCommits) {
  testsupport::TempDir dir;
  auto db = OpenDb(dir.File("c.db"), {.page_size = 1024});
  std::atomic<bool> done{false};
  std::atomic<int> views{0};
  auto reader = [&] {
    while (!done) {
      Error e = db->View([&](Tx& tx) -> Error {
        Bucket* b = tx.GetBucket("b");
        if (!b) return Error();
        const int count = std::stoi(b->Get("count").value_or("0"));
        int keys = 0;
        Cursor c = b->NewCursor();
        for (auto it = c.First(); it; it = c.Next()) keys += it->key != "count";
        return keys == count ? Error() : Error::New("torn snapshot");
      });
      EXPECT_FALSE(e) << e.Text();
      ++views;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader);
  for (int i = 1; i <= 150; ++i) {
    ASSERT_FALSE(db->Update([&](Tx& tx) -> Error {
      auto b = tx.CreateBucketIfNotExists("b");
      if (!b) return b.error();
      if (auto e = (*b)->Put(Key(i), std::string(40, 'x'))) return e;
      return (*b)->Put("count", std::to_string(i));
    }));
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(views.load(), 0);
}

TEST(KvStore, SecondWriterWaitsForTheFirst) {
  testsupport::TempDir dir;
  auto db = OpenDb(dir.File("w.db"));
  auto first = db->Begin(true);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE((*first)->CreateBucket("b").ok());
  auto second = std::async(std::launch::async, [&] {
    return db->Update([](Tx& tx) {
      // Runs only after the first commit, so it sees its bucket.
      Bucket* b = tx.GetBucket("b");
      return b ? b->Put("k", "2") : Error::New("first commit not visible");
    });
  });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_FALSE((*first)->Commit());
  EXPECT_FALSE(second.get());
  EXPECT_TRUE((*first)->Commit().Is(ErrTxClosed));
}

TEST(KvStore, LockIsExclusiveUntilClose) {
  testsupport::TempDir dir;
  const std::string path = dir.File("l.db");
  auto db = OpenDb(path);
  auto blocked = Db::Open(path, {.lock_timeout = std::chrono::milliseconds(120)});
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().Is(ErrTimeout));
  // A waiting opener gets the file as soon as it is released.
  auto waiting = std::async(std::launch::async, [&] { return Db::Open(path, {}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  ASSERT_FALSE(db->Close());
  auto reopened = waiting.get();
  EXPECT_TRUE(reopened.ok());
  EXPECT_TRUE(db->Begin(false).error().Is(ErrDatabaseNotOpen));
}

// Runs `fn` with files limited to `bytes`, as on a disk that is full beyond
// them (the superuser ignores permissions, not this limit).
template <class Fn>
auto WithFileSizeLimit(rlim_t bytes, Fn fn) {
  struct rlimit saved {};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = bytes;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = fn();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  return result;
}

TEST(KvStore, FailedCreationLeavesNoHalfWrittenFile) {
  testsupport::TempDir dir;
  const std::string path = dir.File("new.db");
  // Two of the four pages of the new layout fit.
  auto failed = WithFileSizeLimit(2 * 4096, [&] { return Db::Open(path, {.page_size = 4096}); });
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  auto db = OpenDb(path, {.page_size = 4096});
  ASSERT_TRUE(db);
  EXPECT_EQ(std::filesystem::file_size(path), 4u * 4096);
  db.reset();

  // An empty file that was there before stays, empty again.
  const std::string empty = dir.File("empty.db");
  testsupport::WriteFile(empty, "");
  failed = WithFileSizeLimit(2 * 4096, [&] { return Db::Open(empty, {.page_size = 4096}); });
  ASSERT_FALSE(failed.ok());
  ASSERT_TRUE(std::filesystem::exists(empty));
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  EXPECT_TRUE(OpenDb(empty, {.page_size = 4096}));
}

TEST(KvStore, StopRequestEndsTheLockWait) {
  testsupport::TempDir dir;
  const std::string path = dir.File("l.db");
  auto db = OpenDb(path);
  std::stop_source stop;
  auto waiting =
      std::async(std::launch::async, [&] { return Db::Open(path, {.stop = stop.get_token()}); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  stop.request_stop();
  // Without the request the wait would last as long as the lock is held.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto stopped = waiting.get();
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().Is(ErrStopped));
  // A stop requested before the open finds the lock held refuses at once too;
  // a free lock is taken whatever the request says.
  EXPECT_TRUE(Db::Open(path, {.stop = stop.get_token()}).error().Is(ErrStopped));
  ASSERT_FALSE(db->Close());
  EXPECT_TRUE(Db::Open(path, {.stop = stop.get_token()}).ok());
}

}  // namespace
}  // namespace orvane::platform::kvstore
