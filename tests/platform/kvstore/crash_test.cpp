// A writer killed at random moments leaves a file that opens, holds every
// acknowledged commit and no part of an unfinished one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "platform/kvstore/file_walker.h"
#include "platform/kvstore/kvstore.h"
#include "support/process/process.h"

namespace orvane::platform::kvstore {
namespace {

constexpr std::uint32_t kSmallPage = 512;

std::string ValueFor(std::uint64_t n) {
  // Some values span several pages, so commits write overflow runs too.
  return std::string(n % 7 == 0 ? 3 * kSmallPage : 40 + n % 50, static_cast<char>('a' + n % 26));
}

std::string Key(std::uint64_t n) { return "key" + std::to_string(1000000 + n); }

// Child: commits transaction after transaction, each adding one key,
// deleting an older one and moving the counter, and reports each commit
// number on `ack` once Commit has returned.
[[noreturn]] void RunWriter(const std::string& path, int ack) {
  auto db = Db::Open(path, {.page_size = kSmallPage});
  if (!db) _exit(2);
  for (;;) {
    std::uint64_t done = 0;
    Error e = (*db)->Update([&](Tx& tx) -> Error {
      auto b = tx.CreateBucketIfNotExists("data");
      if (!b) return b.error();
      auto counter = (*b)->Get("counter");
      done = counter ? std::stoull(*counter) + 1 : 1;
      if (auto err = (*b)->Put(Key(done), ValueFor(done))) return err;
      if (done % 3 == 0) {
        if (auto err = (*b)->Delete(Key(done - 2))) return err;
      }
      return (*b)->Put("counter", std::to_string(done));
    });
    if (e) _exit(3);
    if (write(ack, &done, sizeof done) != sizeof done) _exit(4);
  }
}

// Which keys commit n leaves behind.
bool Present(std::uint64_t key, std::uint64_t n) {
  if (key > n) return false;
  return !(key + 2 <= n && (key + 2) % 3 == 0);
}

TEST(KvCrash, KilledWriterLosesNoCommit) {
  testsupport::TempDir dir;
  const std::string path = dir.File("crash.db");
  std::mt19937 rng(12345);
  std::uint64_t acknowledged = 0;
  for (int round = 0; round < 25; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      RunWriter(path, fds[1]);
    }
    close(fds[1]);
    // Kill only after the first commit of this round, at a random moment of
    // the ones that follow.
    std::uint64_t n;
    if (read(fds[0], &n, sizeof n) == sizeof n) acknowledged = n;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);
    while (read(fds[0], &n, sizeof n) == sizeof n) acknowledged = n;
    close(fds[0]);

    // The writer may have been killed before it created the file.
    auto db = Db::Open(path, {.page_size = kSmallPage});
    ASSERT_TRUE(db.ok()) << "round " << round << ": " << db.error().Text();
    ASSERT_FALSE((*db)->View([&](Tx& tx) -> Error {
      Bucket* b = tx.GetBucket("data");
      if (!b) return acknowledged == 0 ? Error() : Error::New("bucket lost");
      const std::uint64_t committed = std::stoull(b->Get("counter").value_or("0"));
      // The commit in flight at the kill may have landed without its ack.
      EXPECT_TRUE(committed == acknowledged || committed == acknowledged + 1)
          << "round " << round << ": counter " << committed << ", acknowledged " << acknowledged;
      Cursor c = b->NewCursor();
      std::uint64_t seen = 0;
      for (auto e = c.First(); e; e = c.Next()) {
        if (e->key == "counter") continue;
        const std::uint64_t key = std::stoull(e->key.substr(3)) - 1000000;
        EXPECT_TRUE(Present(key, committed)) << "stray " << e->key;
        EXPECT_EQ(e->value, ValueFor(key)) << e->key;
        ++seen;
      }
      std::uint64_t want = 0;
      for (std::uint64_t k = 1; k <= committed; ++k) want += Present(k, committed);
      EXPECT_EQ(seen, want) << "round " << round;
      acknowledged = committed;
      return Error();
    }));
    ASSERT_FALSE((*db)->Close());
    testing::FileWalker walker(testsupport::ReadFile(path), kSmallPage);
    ASSERT_EQ(walker.CheckPages(), "") << "round " << round;
  }
  EXPECT_GE(acknowledged, 25u);
}

}  // namespace
}  // namespace orvane::platform::kvstore
