#include "platform/properties/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/process/process.h"

namespace orvane::platform::properties {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

class PropertiesFile : public ::testing::Test {
 protected:
  size_t EntriesInDir() const {
    return std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  }

  testsupport::TempDir tmp_;
  fs::path dir_ = tmp_.Path();
};

TEST_F(PropertiesFile, LoadReportsMissingAndFailures) {
  auto missing = Load(dir_ / "none.properties");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  // Reading a directory is a read error, not a missing file.
  EXPECT_FALSE(Load(dir_.string()));

  WriteFile(dir_ / "bad.properties", "a=\\u00zz\n");
  auto bad = Load(dir_ / "bad.properties");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "properties: Line 1: invalid unicode literal");

  WriteFile(dir_ / "loop.properties", "a=${a}\n");
  EXPECT_FALSE(Load(dir_ / "loop.properties"));

  WriteFile(dir_ / "good.properties", "a = ${b}\nb=1\n");
  auto good = Load(dir_ / "good.properties");
  ASSERT_TRUE(good && good->has_value());
  EXPECT_EQ((*good)->Raw("a"), "${b}");
}

TEST_F(PropertiesFile, SaveReplacesWholeFilePrivately) {
  fs::path path = dir_ / "x.properties";
  WriteFile(path, "old = content that is longer than the new one\n");
  ::chmod(path.c_str(), 0644);
  Properties props;
  props.Set("a", "1");
  ASSERT_FALSE(Save(path, props));
  EXPECT_EQ(ReadFile(path), "a = 1\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(EntriesInDir(), 1u);  // no temporary file left behind
}

TEST_F(PropertiesFile, FailedSaveLeavesTargetAndNoLeftovers) {
  Properties props;
  props.Set("a", "1");

  // A directory that cannot exist: its parent is a regular file.
  WriteFile(dir_ / "plain", "x");
  Error err = Save((dir_ / "plain" / "x.properties").string(), props);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("plain"), std::string::npos) << err.Text();
  EXPECT_TRUE(Save((dir_ / "missing" / "x.properties").string(), props));  // parent missing

  // The rename onto the target fails after the new content was written.
  fs::create_directories(dir_ / "target" / "inside");
  EXPECT_TRUE(Save((dir_ / "target").string(), props));
  EXPECT_TRUE(fs::exists(dir_ / "target" / "inside"));
  EXPECT_EQ(EntriesInDir(), 2u);  // "plain" and "target" only
}

}  // namespace
}  // namespace orvane::platform::properties
