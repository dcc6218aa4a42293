#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/fsutil/atomic_file.h"
#include "platform/fsutil/file_name.h"
#include "support/process/process.h"

namespace orvane::platform::fsutil {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

TEST(WriteFileAtomic, ReplacesTheFileWithTheCreationModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir.Write("a.json", "old").string();
  const mode_t old_mask = ::umask(022);
  const auto err = WriteFileAtomic(path, "new", 0777);
  ::umask(old_mask);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0755));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

  ASSERT_FALSE(WriteFileAtomic(dir.File("key.p12").string(), "secret", 0600));
  EXPECT_EQ(fs::status(dir.File("key.p12")).permissions(), fs::perms(0600));
}

TEST(WriteFileAtomic, AFailureNamesTheStepAndKeepsTheOldFile) {
  TempDir dir;
  const auto path = dir.Write("a.json", "old").string();
  fs::create_directory(dir.File("sub"));
  // A folder cannot be replaced by a file: the rename fails after the write.
  const auto err = WriteFileAtomic(dir.File("sub").string(), "new", 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("rename ", 0), 0u) << err.Text();
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);

  const auto missing = WriteFileAtomic(dir.File("none/a.json").string(), "x", 0600);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.Text().rfind("create ", 0), 0u) << missing.Text();
}

TEST(LeftoverTempName, MatchesOnlyTheTemporaryFilesOfAWrite) {
  EXPECT_TRUE(IsLeftoverTempName(".a.json.tmp-Ab12cd"));
  for (const char* name :
       {"a.json", ".a.json", ".tmp-Ab12cd", ".a.json.tmp-Ab12", "a.json.tmp-Ab12cd"}) {
    EXPECT_FALSE(IsLeftoverTempName(name)) << name;
  }
}

TEST(ReadWholeFile, TellsAMissingFileFromOtherFailures) {
  TempDir dir;
  EXPECT_EQ(*ReadWholeFile(dir.Write("a", std::string(20000, 'x')).string()),
            std::string(20000, 'x'));
  const auto missing = ReadWholeFile(dir.File("none").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNoSuchFile));
  const auto folder = ReadWholeFile(dir.Path().string());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().Is(ErrNoSuchFile));
  EXPECT_NE(folder.error().Text().find("Is a directory"), std::string::npos);
}

TEST(PlainFileName, RefusesEverythingThatLeavesTheFolder) {
  for (const char* name : {"p1", "..json", "a.b", "Wärme-1", "..."}) {
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  }
  using namespace std::string_view_literals;
  for (auto name : {""sv, "."sv, ".."sv, "../x"sv, "a/b"sv, "/etc"sv, "a\0b"sv}) {
    EXPECT_FALSE(IsPlainFileName(name)) << name;
  }
}

}  // namespace
}  // namespace orvane::platform::fsutil
