/*
 * Tests file helpers on real temporary folders. WriteFileAtomic is checked for content, mode,
 * error text naming the failed step, 255-byte names and symbolic links, and for leaving no
 * temporary file. TakeFlushedPaths returns and clears the folders recorded as flushed, so a check
 * sees only the flushes of the last call. Other tests cover RemoveFile, finding and removing
 * leftover temporary files, ReadWholeFile's two kinds of failure and IsPlainFileName.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fsutil/atomic_file.h"
#include "platform/fsutil/file_name.h"
#include "support/fsync/fsync_record.h"
#include "support/process/process.h"

namespace orvane::platform::fsutil {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TakeFlushedPaths;
using testsupport::TempDir;

// Sorted so comparisons do not depend on the order in which the folder lists its entries.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomic, ReplacesTheFileWithTheCreationModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir.Write("a.json", "old").string();
  // With umask 022 the requested 0777 ends as 0755, so the mode is filtered by the umask; the old
  // mask is restored before any assertion can return early.
  const mode_t old_mask = ::umask(022);
  const auto err = WriteFileAtomic(path, "new", 0777);
  ::umask(old_mask);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0755));
  // Only a.json remains, so no temporary file was left behind.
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
  // Still just a.json and sub: the temporary file written before the failed rename was removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);

  const auto missing = WriteFileAtomic(dir.File("none/a.json").string(), "x", 0600);
  ASSERT_TRUE(missing);
  // With the folder missing, the first step, creating the temporary file, fails and is named.
  EXPECT_EQ(missing.Text().rfind("create ", 0), 0u) << missing.Text();
}

TEST(WriteFileAtomic, EveryNameThatFitsTheFolderCanBeWritten) {
  TempDir dir;
  // 255 bytes, the longest name of the file systems in use: the temporary
  // name must not be longer. The second cuts into a two-byte letter.
  for (const std::string& name : {std::string(251, 'a') + ".p12",
                                  std::string(242, 'b') + "\xc3\xa4" + std::string(11, 'c')}) {
    ASSERT_EQ(name.size(), 255u);
    const auto path = dir.File(name).string();
    // Writing twice checks both creating the file and replacing it.
    for (const char* content : {"first", "second"}) {
      const auto err = WriteFileAtomic(path, content, 0600);
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(ReadFile(path), content);
    }
  }
  EXPECT_EQ(Names(dir.Path()).size(), 2u);

  for (const std::string& name : {std::string("a.json"), std::string(250, 'x') + ".json",
                                  std::string(242, 'y') + "\xc3\xa4z.json"}) {
    const std::string temp = TempNameFor(name, 255);
    EXPECT_LE(temp.size(), 255u) << name;
    EXPECT_TRUE(IsLeftoverTempName(temp)) << temp;
    // Only whole letters: the name before the mark is a prefix of whole
    // UTF-8 sequences of the file name.
    const std::string kept = temp.substr(1, temp.size() - 12);
    EXPECT_EQ(name.rfind(kept, 0), 0u) << temp;
    // The byte after the kept part must not be a UTF-8 continuation byte (10xxxxxx). For 242 'y'
    // followed by the two-byte letter, 243 bytes would end inside the letter, so only 242 are
    // kept.
    EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80u) << temp;
  }
  EXPECT_EQ(TempNameFor("a.json", 255).substr(0, 12), ".a.json.tmp-");
}

TEST(WriteFileAtomic, ALinkStaysAndTheFileItLeadsToIsReplacedInItsOwnFolder) {
  TempDir dir;
  fs::create_directories(dir.File("conf"));
  fs::create_directories(dir.File("real"));
  const auto target = dir.Write("real/orvane.properties", "old");
  // An absolute link, a relative one and a link to that link.
  fs::create_symlink(target, dir.File("conf/absolute"));
  fs::create_symlink("../real/orvane.properties", dir.File("conf/relative"));
  fs::create_symlink("relative", dir.File("conf/chained"));
  for (const char* link : {"absolute", "relative", "chained"}) {
    // Clears earlier flushes, so back() below is the last flush of this write.
    TakeFlushedPaths();
    const auto err = WriteFileAtomic(dir.File("conf").string() + "/" + link, link, 0600);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_TRUE(fs::is_symlink(dir.File(std::string("conf/") + link))) << link;
    EXPECT_EQ(ReadFile(target), link);
    // The folder flushed last is the one holding the real file reached through the link, not the
    // links' folder.
    EXPECT_EQ(TakeFlushedPaths().back(), fs::canonical(dir.File("real")).string()) << link;
  }
  EXPECT_EQ(Names(dir.File("conf")), (std::vector<std::string>{"absolute", "chained", "relative"}));
  EXPECT_EQ(Names(dir.File("real")), std::vector<std::string>{"orvane.properties"});

  // A link to a file not yet there creates the file; a loop of links fails.
  fs::create_symlink("later", dir.File("real/dangling"));
  ASSERT_FALSE(WriteFileAtomic(dir.File("real/dangling").string(), "new", 0600));
  // The relative target "later" resolves beside the link, so the file is created in real.
  EXPECT_EQ(ReadFile(dir.File("real/later")), "new");
  fs::create_symlink("loop", dir.File("real/loop"));
  const auto loop = WriteFileAtomic(dir.File("real/loop").string(), "x", 0600);
  ASSERT_TRUE(loop);
  EXPECT_NE(loop.Text().find("Too many levels of symbolic links"), std::string::npos)
      << loop.Text();
  EXPECT_TRUE(fs::is_symlink(dir.File("real/loop")));
}

TEST(RemoveFile, RemovesTheFileAndFlushesItsFolder) {
  TempDir dir;
  const auto path = dir.Write("a.json", "x").string();
  TakeFlushedPaths();
  ASSERT_FALSE(RemoveFile(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(TakeFlushedPaths(), std::vector<std::string>{fs::canonical(dir.Path()).string()});
  EXPECT_EQ(RemoveFile(path).Text(), "remove " + path + ": No such file or directory");
}

TEST(LeftoverTempName, MatchesOnlyTheTemporaryFilesOfAWrite) {
  EXPECT_TRUE(IsLeftoverTempName(".a.json.tmp-Ab12cd"));
  for (const char* name :
       {"a.json", ".a.json", ".tmp-Ab12cd", ".a.json.tmp-Ab12", "a.json.tmp-Ab12cd"}) {
    // Refused: "a.json" and ".a.json" lack the mark, ".tmp-Ab12cd" has no name before it,
    // ".a.json.tmp-Ab12" has only four characters after it, and "a.json.tmp-Ab12cd" has no leading
    // dot.
    EXPECT_FALSE(IsLeftoverTempName(name)) << name;
  }
}

TEST(LeftoverTempFiles, RemovedFromAFolderOrForOneFile) {
  TempDir dir;
  const std::string longName = std::string(251, 'k') + ".p12";
  for (const std::string& name :
       {std::string("a.json"), std::string(".a.json.tmp-Ab12cd"), std::string(".b.p12.tmp-000000"),
        TempNameFor(longName, 255), std::string(".other.tmp-aaaaaa"), std::string(".tmp-Ab12cd")}) {
    dir.Write(name, "x");
  }
  EXPECT_EQ(RemoveLeftoverTempFilesOf(dir.File("a.json").string()),
            std::vector<std::string>{dir.File(".a.json.tmp-Ab12cd").string()});
  EXPECT_EQ(RemoveLeftoverTempFilesOf(dir.File(longName).string()).size(), 1u);
  // The folder-wide sweep removes the other two, ".b.p12.tmp-000000" and ".other.tmp-aaaaaa";
  // ".tmp-Ab12cd" has no name part and stays.
  EXPECT_EQ(RemoveLeftoverTempFiles(dir.Path().string()).size(), 2u);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{".tmp-Ab12cd", "a.json"}));

  // A file that is a link: the temporary files of what it leads to go too.
  fs::create_directories(dir.File("real"));
  dir.Write("real/target", "x");
  dir.Write("real/.target.tmp-Ab12cd", "x");
  dir.Write("real/.keep.tmp-Ab12cd", "x");
  fs::create_symlink("real/target", dir.File("link"));
  dir.Write(".link.tmp-Ab12cd", "x");
  // Two are removed: ".link.tmp-Ab12cd" beside the link and ".target.tmp-Ab12cd" beside its
  // target; ".keep.tmp-Ab12cd" belongs to another file.
  EXPECT_EQ(RemoveLeftoverTempFilesOf(dir.File("link").string()).size(), 2u);
  EXPECT_EQ(Names(dir.File("real")), (std::vector<std::string>{".keep.tmp-Ab12cd", "target"}));
  EXPECT_TRUE(RemoveLeftoverTempFiles(dir.File("missing").string()).empty());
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

TEST(PlainFileName, RefusesEverythingThatLeavesTheFolderOrHoldsAControlCharacter) {
  for (const char* name : {"p1", "..json", "a.b", "Wärme-1", "..."}) {
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  }
  using namespace std::string_view_literals;
  // The sv literals keep the embedded "\0" and the byte after it, which a plain C string would cut
  // off.
  for (auto name : {""sv, "."sv, ".."sv, "../x"sv, "a/b"sv, "/etc"sv, "a\0b"sv, "\n\r"sv, "a\tb"sv,
                    "x\x7f"sv, "x\xc2\x85"sv}) {
    EXPECT_FALSE(IsPlainFileName(name)) << name;
  }
}

}  // namespace
}  // namespace orvane::platform::fsutil
