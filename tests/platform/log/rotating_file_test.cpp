#include "platform/log/rotating_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iomanip>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "support/process/process.h"
#include "support/zone/local_zone.h"

namespace orvane::platform::log {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::LocalZone;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Backups of "app.log" in `dir`, oldest first (the names sort by time).
std::vector<std::string> Backups(const fs::path& dir) {
  static const std::regex kBackup(R"(app-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log)");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (std::regex_match(name, kBackup)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// True once `program` runs, seen by a refused opening for writing.
bool WaitUntilBusy(const fs::path& program) {
  for (int i = 0; i < 1000; ++i) {
    const int fd = ::open(program.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno == ETXTBSY;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class RotatingFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path log_ = dir_.Path() / "app.log";
};

TEST_F(RotatingFileTest, SizeLimitInMegabytes) {
  EXPECT_EQ(RotatingFile::LimitFromMegabytes(1), 1048576);
  EXPECT_EQ(RotatingFile::LimitFromMegabytes(0), 100 * 1048576LL);
  EXPECT_EQ(RotatingFile::LimitFromMegabytes(3000), 3000 * 1048576LL);  // beyond 32 bits
}

TEST_F(RotatingFileTest, ExistingFileThatWouldReachTheLimitRotatesBeforeTheFirstWrite) {
  struct Case {
    std::size_t record;
    bool rotates;
  };
  // 1,048,500 + 76 reaches the 1 MiB limit exactly: an existing file is
  // rotated already then. One byte less is appended.
  for (const Case c : {Case{76, true}, Case{75, false}}) {
    SCOPED_TRACE(c.record);
    TempDir dir;
    fs::path log = dir.Path() / "app.log";
    WriteFile(log, std::string(1048500, 'o'));
    RotatingFile file(log.string(), RotatingFile::LimitFromMegabytes(1), 4);
    ASSERT_FALSE(file.Write(std::string(c.record, 'n')));
    std::vector<std::string> backups = Backups(dir.Path());
    if (c.rotates) {
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(fs::file_size(dir.Path() / backups[0]), 1048500u);
      EXPECT_EQ(ReadFile(log), std::string(c.record, 'n'));
    } else {
      EXPECT_THAT(backups, IsEmpty());
      EXPECT_EQ(fs::file_size(log), 1048500u + c.record);
    }
  }
}

TEST_F(RotatingFileTest, RotatesOnlyWhenAWriteWouldGoBeyondTheLimit) {
  RotatingFile file(log_.string(), 10, 4);
  EXPECT_FALSE(fs::exists(log_)) << "opened before the first write";
  ASSERT_FALSE(file.Write("12345"));
  ASSERT_FALSE(file.Write("67890"));  // exactly the limit: still one file
  EXPECT_THAT(Backups(dir_.Path()), IsEmpty());
  ASSERT_FALSE(file.Write("abc"));
  std::vector<std::string> backups = Backups(dir_.Path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadFile(dir_.Path() / backups[0]), "1234567890");
  EXPECT_EQ(ReadFile(log_), "abc");
}

TEST_F(RotatingFileTest, WriteLongerThanTheLimitFailsAndWritesNothing) {
  RotatingFile file(log_.string(), 10, 4);
  error::Error err = file.Write("12345678901");
  EXPECT_EQ(err.Text(), "write length 11 exceeds maximum file size 10");
  EXPECT_FALSE(fs::exists(log_));
  ASSERT_FALSE(file.Write("short"));
  EXPECT_EQ(ReadFile(log_), "short");
}

TEST_F(RotatingFileTest, BackupNamesUseUtcWithMilliseconds) {
  LocalZone tokyo("JST-9");
  RotatingFile file(log_.string(), 4, 4);
  ASSERT_FALSE(file.Write("aaaa"));
  auto before = std::chrono::system_clock::now();
  ASSERT_FALSE(file.Write("bbbb"));
  auto after = std::chrono::system_clock::now();
  std::vector<std::string> backups = Backups(dir_.Path());
  ASSERT_EQ(backups.size(), 1u);

  std::tm utc{};
  std::istringstream stamp(backups[0].substr(4, 19));
  stamp >> std::get_time(&utc, "%Y-%m-%dT%H-%M-%S");
  ASSERT_FALSE(stamp.fail()) << backups[0];
  auto at = std::chrono::system_clock::from_time_t(::timegm(&utc)) +
            std::chrono::milliseconds(std::stoi(backups[0].substr(24, 3)));
  // Read as UTC, the name must give the moment of the rotation; a local-time
  // name would be nine hours off.
  EXPECT_GE(at, std::chrono::floor<std::chrono::milliseconds>(before));
  EXPECT_LE(at, after);
}

TEST_F(RotatingFileTest, RotationsWithinOneMillisecondKeepEveryBackup) {
  RotatingFile file(log_.string(), 2, 10);
  for (const char* part : {"aa", "bb", "cc", "dd"}) ASSERT_FALSE(file.Write(part));
  std::vector<std::string> backups = Backups(dir_.Path());
  ASSERT_EQ(backups.size(), 3u);
  std::string kept;
  for (const std::string& name : backups) kept += ReadFile(dir_.Path() / name);
  EXPECT_EQ(kept + ReadFile(log_), "aabbccdd");
}

TEST_F(RotatingFileTest, KeepsOnlyTheNewestBackups) {
  // Backups left by earlier runs, and files that only look similar.
  const char* old_backups[] = {"app-2019-05-01T10-00-00.000.log", "app-2020-01-31T13-05-09.123.log",
                               "app-2020-01-31T13-05-09.124.log"};
  const char* strangers[] = {"app-2018-01-01T00-00-00.000.txt", "app-2018-13-01T00-00-00.000.log",
                             "app-2018-01-01T00-00-00.log", "other-2018-01-01T00-00-00.000.log",
                             "app-x.log"};
  for (const char* name : old_backups) WriteFile(dir_.Path() / name, "old");
  for (const char* name : strangers) WriteFile(dir_.Path() / name, "keep");
  WriteFile(log_, "current");

  RotatingFile file(log_.string(), 9, 2);
  // Opening prunes already: the oldest backup goes. (The name with month 13
  // is no backup, though it has the shape of one.)
  ASSERT_FALSE(file.Write("x"));
  EXPECT_THAT(Backups(dir_.Path()),
              ElementsAre("app-2018-13-01T00-00-00.000.log", "app-2020-01-31T13-05-09.123.log",
                          "app-2020-01-31T13-05-09.124.log"));
  ASSERT_FALSE(file.Write("12345678"));  // rotation: "currentx" becomes the newest backup
  std::vector<std::string> backups = Backups(dir_.Path());
  ASSERT_EQ(backups.size(), 3u);
  EXPECT_EQ(backups[1], "app-2020-01-31T13-05-09.124.log");
  EXPECT_EQ(ReadFile(dir_.Path() / backups[2]), "currentx");
  for (const char* name : strangers) EXPECT_TRUE(fs::exists(dir_.Path() / name)) << name;
}

TEST_F(RotatingFileTest, BackupsPast2038SortAsTheNewest) {
  // A 32-bit time_t overflows past 2038-01-19: such a stamp must still read
  // as newer than the older backups, or pruning removes the newest files.
  for (const char* name : {"app-2037-12-31T23-59-59.999.log", "app-2039-01-19T03-14-08.000.log",
                           "app-2040-02-29T12-00-00.000.log"}) {
    WriteFile(dir_.Path() / name, "old");
  }
  // Not a real day (2039 is no leap year): no backup, so it stays.
  WriteFile(dir_.Path() / "app-2039-02-29T00-00-00.000.log", "keep");
  RotatingFile file(log_.string(), 9, 2);
  ASSERT_FALSE(file.Write("x"));
  EXPECT_THAT(Backups(dir_.Path()),
              ElementsAre("app-2039-01-19T03-14-08.000.log", "app-2039-02-29T00-00-00.000.log",
                          "app-2040-02-29T12-00-00.000.log"));
}

TEST_F(RotatingFileTest, OpeningPrunesOldBackupsWhetherTheFileIsMissingOrFull) {
  struct Case {
    const char* name;
    std::optional<std::string> current;  // the log file before the first write
    std::vector<std::string> kept;       // the old backups still there afterwards
  };
  const Case cases[] = {
      // Without a current file nothing rotates: opening alone must prune.
      {"missing",
       std::nullopt,
       {"app-2020-01-31T13-05-09.123.log", "app-2020-01-31T13-05-09.124.log"}},
      // The full file becomes the newest backup, so one old backup fewer stays.
      {"full", "123456789", {"app-2020-01-31T13-05-09.124.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const char* name : {"app-2019-05-01T10-00-00.000.log", "app-2020-01-31T13-05-09.123.log",
                             "app-2020-01-31T13-05-09.124.log"}) {
      WriteFile(dir.Path() / name, "old");
    }
    fs::path log = dir.Path() / "app.log";
    if (c.current) WriteFile(log, *c.current);
    RotatingFile file(log.string(), 9, 2);
    ASSERT_FALSE(file.Write("x"));
    std::vector<std::string> backups = Backups(dir.Path());
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_THAT(backups, ::testing::IsSupersetOf(c.kept));
    EXPECT_EQ(ReadFile(log), "x");
  }
}

TEST_F(RotatingFileTest, CreatesDirectoriesAndKeepsTheOldFilesPermissions) {
  ::umask(022);
  fs::path nested = dir_.Path() / "trace" / "deeper" / "app.log";
  RotatingFile file(nested.string(), 4, 4);
  ASSERT_FALSE(file.Write("aaaa"));
  EXPECT_EQ(ModeOf(dir_.Path() / "trace"), 0744u);
  EXPECT_EQ(ModeOf(nested.parent_path()), 0744u);
  EXPECT_EQ(ModeOf(nested), 0644u);

  ASSERT_EQ(::chmod(nested.c_str(), 0600), 0);
  ASSERT_FALSE(file.Write("bbbb"));
  EXPECT_EQ(ModeOf(nested), 0600u);
  EXPECT_EQ(ReadFile(nested), "bbbb");
}

TEST_F(RotatingFileTest, FailedOpenIsRetriedByTheNextWrite) {
  // A plain file where the directory should be: nothing can be created.
  WriteFile(dir_.Path() / "trace", "");
  RotatingFile file((dir_.Path() / "trace" / "app.log").string(), 100, 4);
  EXPECT_TRUE(file.Write("lost"));
  fs::remove(dir_.Path() / "trace");
  ASSERT_FALSE(file.Write("kept"));
  EXPECT_EQ(ReadFile(dir_.Path() / "trace" / "app.log"), "kept");
}

TEST_F(RotatingFileTest, AFolderUnderTheNameIsNeverMovedNorReplaced) {
  fs::create_directories(log_);
  WriteFile(log_ / "keep.me", "data");
  EXPECT_EQ(RotatingFile::CheckPath(log_.string()).Text(),
            "log file " + log_.string() + " is a folder");
  EXPECT_FALSE(RotatingFile::CheckPath((dir_.Path() / "other.log").string()));

  RotatingFile file(log_.string(), 4, 4);
  EXPECT_TRUE(file.Write("lost"));
  // A folder that takes the name after the file was opened stops the
  // rotation the same way.
  fs::remove_all(log_);
  ASSERT_FALSE(file.Write("aaaa"));
  fs::remove(log_);
  fs::create_directories(log_);
  WriteFile(log_ / "keep.me", "data");
  EXPECT_TRUE(file.Write("bbbb"));
  EXPECT_TRUE(file.Write("cccc"));
  EXPECT_TRUE(fs::is_directory(log_));
  EXPECT_EQ(ReadFile(log_ / "keep.me"), "data");
  EXPECT_THAT(Backups(dir_.Path()), IsEmpty());
}

TEST_F(RotatingFileTest, AFileThatCannotBeAppendedToIsLeftAlone) {
  // A program that is running cannot be opened for writing, not even by the
  // superuser: the surest way to have a log file that refuses appending.
  fs::copy_file("/bin/sleep", log_);
  testsupport::Child running({log_.string(), "30"});
  ASSERT_TRUE(WaitUntilBusy(log_));
  const std::string before = ReadFile(log_);
  RotatingFile file(log_.string(), 1 << 30, 4);
  EXPECT_TRUE(file.Write("lost"));
  EXPECT_EQ(ReadFile(log_), before);
  EXPECT_THAT(Backups(dir_.Path()), IsEmpty());
  // Once it can be written again, the next record is appended.
  running.Signal(SIGKILL);
  running.Wait();
  ASSERT_FALSE(file.Write("new"));
  EXPECT_EQ(ReadFile(log_), before + "new");
}

}  // namespace
}  // namespace orvane::platform::log
