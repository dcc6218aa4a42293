/*
 * Exercises FileSystem, built from FileRecord entries, and the File handles its Open returns. The
 * cases cover name cleaning, Stat for folders and for plain and gzip-compressed files, and seeking
 * over inflated text. They also cover paged ReadDir, errors when a call does not fit the handle's
 * kind, and damaged gzip data. OpenOrDie, ReadN and Names turn results into plain values and
 * record a failure rather than stopping the test.
 */
#include "control/restapi/asset/file_system.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace orvane::control::restapi::asset {
namespace {

// On failure the error text is recorded and nullptr is returned, so callers check before
// dereferencing.
std::unique_ptr<File> OpenOrDie(const FileSystem& files, std::string_view name) {
  auto file = files.Open(name);
  if (!file) {
    ADD_FAILURE() << "open " << name << ": " << file.error().Text();
    return nullptr;
  }
  return std::move(file).value();
}

// Loops because one Read may return fewer bytes than asked. It stops at a zero count or an error
// and shrinks the string to what was read, so asking past the end yields the shorter text.
std::string ReadN(File& file, std::size_t n) {
  std::string out(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    auto got = file.Read(std::span(out.data() + done, n - done));
    EXPECT_TRUE(got) << got.error().Text();
    if (!got || *got == 0) break;
    done += *got;
  }
  out.resize(done);
  return out;
}

std::vector<std::string> Names(const std::vector<FileInfo>& infos) {
  std::vector<std::string> names;
  for (const auto& info : infos) names.push_back(info.name);
  return names;
}

class FileSystemTest : public ::testing::Test {
 protected:
  Fixture fixture_;
  const FileSystem& files_ = fixture_.files();
  const std::string& text_ = PatternText();
};

// The leading slash is optional, and doubled slashes, "." and ".." collapse, with ".." above the
// root staying at the root. The error text names the cleaned path: "ui/js/../../missing" reports
// "/missing". It also matches ErrNotExist through Is.
TEST_F(FileSystemTest, NamesAreCleanedAndMissingPathsFailAsNotExisting) {
  for (std::string_view name : {"/ui/index.html", "ui/index.html", "/ui//index.html",
                                "/ui/css/../index.html", "/../../ui/./index.html"}) {
    auto file = OpenOrDie(files_, name);
    ASSERT_TRUE(file);
    EXPECT_EQ(ReadN(*file, 100), "<html>console</html>") << name;
  }
  auto missing = files_.Open("/ui/missing.js");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist()));
  EXPECT_EQ(missing.error().Text(), "open /ui/missing.js: file does not exist");
  EXPECT_EQ(files_.Open("ui/js/../../missing").error().Text(),
            "open /missing: file does not exist");
}

// Folders report 0755 and size 0, files 0444. "" opens the root, whose name is "/". The root and
// /ui/img report a zero mtime, while /ui reports the fixture time.
TEST_F(FileSystemTest, StatDescribesEveryKind) {
  auto dir = OpenOrDie(files_, "ui/");
  auto plain = OpenOrDie(files_, "/ui/css/app.css");
  auto packed = OpenOrDie(files_, "/ui/js/app.js");
  auto root = OpenOrDie(files_, "");
  auto made_up = OpenOrDie(files_, "/ui/img");

  EXPECT_TRUE(dir->Stat().is_directory);
  EXPECT_EQ(dir->Stat().permissions, 0755u);
  EXPECT_EQ(dir->Stat().size, 0u);
  EXPECT_EQ(dir->Stat().name, "ui");
  EXPECT_EQ(dir->Stat().mtime.time_since_epoch().count(), Fixture::kTime);
  EXPECT_EQ(root->Stat().name, "/");
  EXPECT_EQ(root->Stat().mtime.time_since_epoch().count(), 0);
  EXPECT_EQ(made_up->Stat().mtime.time_since_epoch().count(), 0);

  EXPECT_FALSE(plain->Stat().is_directory);
  EXPECT_EQ(plain->Stat().permissions, 0444u);
  EXPECT_EQ(plain->Stat().size, 6u);
  // A plain file has no gzip bytes.
  EXPECT_EQ(plain->GzipBytes(), "");

  // The uncompressed size, not the stored one.
  EXPECT_EQ(packed->Stat().size, text_.size());
  EXPECT_EQ(packed->Stat().name, "app.js");
  EXPECT_LT(packed->GzipBytes().size(), text_.size());
  // Asking 10 bytes more than the text still returns exactly the text.
  EXPECT_EQ(ReadN(*packed, text_.size() + 10), text_);
}

// Each step seeks (from, offset) and then reads `count` bytes; the bytes
// must be those of the uncompressed text at the position reached.
struct SeekStep {
  Whence whence;
  std::int64_t offset;
  std::size_t count;
  // The absolute position Seek must return, where the following read starts.
  std::int64_t expected_position;
};

// Steps run in order on one handle, so kCurrent counts from where the previous read ended. 0 plus
// a 10-byte read, then +5000, gives 5010. 5010+7, then -20, gives 4997. From the end, size-15
// leaves 15 bytes, so asking 100 reads 15.
TEST_F(FileSystemTest, CompressedFileSeeksBackAndForthOverTheInflatedText) {
  const std::int64_t size = static_cast<std::int64_t>(text_.size());
  const std::vector<SeekStep> steps = {
      {Whence::kStart, 100, 10, 100},       // forward: inflate and drop
      {Whence::kStart, 0, 10, 0},           // back: restart
      {Whence::kCurrent, 5000, 7, 5010},    // relative to the position after the read
      {Whence::kCurrent, -20, 30, 4997},    // backwards relative
      {Whence::kEnd, -15, 100, size - 15},  // from the end, short read at the end
      {Whence::kStart, 19999, 1, 19999},
      {Whence::kStart, 12345, 8192, 12345},  // larger than the reader's scratch buffer
  };
  for (std::string_view name : {"/ui/js/app.js"}) {
    auto file = OpenOrDie(files_, name);
    ASSERT_TRUE(file);
    for (const SeekStep& step : steps) {
      auto position = file->Seek(step.offset, step.whence);
      ASSERT_TRUE(position) << position.error().Text();
      EXPECT_EQ(*position, step.expected_position);
      std::string expected =
          text_.substr(static_cast<std::size_t>(step.expected_position), step.count);
      EXPECT_EQ(ReadN(*file, step.count), expected) << "at " << step.expected_position;
    }
  }
}

// Both kinds accept a seek one past the end, where a read returns 0 rather than an error. An
// unknown whence fails with its number in the text.
TEST_F(FileSystemTest, SeekingPastTheEndReadsNothingAndNegativePositionsFail) {
  for (std::string_view name : {"/ui/js/app.js", "/ui/css/app.css"}) {
    auto file = OpenOrDie(files_, name);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Seek(1, Whence::kEnd));
    char byte;
    auto past = file->Read(std::span(&byte, 1));
    ASSERT_TRUE(past) << name;
    EXPECT_EQ(*past, 0u) << name;

    auto bad_whence = file->Seek(0, static_cast<Whence>(7));
    ASSERT_FALSE(bad_whence);
    EXPECT_EQ(bad_whence.error().Text(), "invalid whence value: 7");
  }
  // The compressed file takes any position when seeking and refuses a
  // negative one when reading; the plain file refuses it at once.
  auto packed = OpenOrDie(files_, "/ui/js/app.js");
  ASSERT_TRUE(packed->Seek(-1, Whence::kStart));
  char byte;
  EXPECT_FALSE(packed->Read(std::span(&byte, 1)));
  auto plain = OpenOrDie(files_, "/ui/css/app.css");
  EXPECT_FALSE(plain->Seek(-1, Whence::kStart));
}

// ReadDir(0) returns every remaining entry sorted by name, and at the end an empty list. A
// positive count returns up to that many and fails with ErrEndOfStream once nothing is left.
// Seek(0, kStart) rewinds, and five entries in pages of two come as 2, 2, 1.
TEST_F(FileSystemTest, ReadDirListsByNameInPagesAndThenEnds) {
  auto dir = OpenOrDie(files_, "/ui");
  auto all = dir->ReadDir(0);
  ASSERT_TRUE(all);
  EXPECT_EQ(Names(*all), (std::vector<std::string>{"css", "empty.txt", "img", "index.html", "js"}));
  // Count 0 at the end returns nothing without failing.
  auto none = dir->ReadDir(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(dir->Seek(0, Whence::kStart));
  std::vector<std::vector<std::string>> pages;
  for (int i = 0; i < 3; ++i) {
    auto page = dir->ReadDir(2);
    ASSERT_TRUE(page);
    pages.push_back(Names(*page));
  }
  EXPECT_EQ(pages, (std::vector<std::vector<std::string>>{
                       {"css", "empty.txt"}, {"img", "index.html"}, {"js"}}));
  auto end = dir->ReadDir(2);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(ErrEndOfStream()));
}

// On a folder, Read fails, and so does Seek other than the rewind to 0 from the start used above.
// A file refuses ReadDir. Each message names only the last path element.
TEST_F(FileSystemTest, OperationsOfTheOtherKindFailWithTheirTexts) {
  auto dir = OpenOrDie(files_, "/ui/img");
  char byte;
  EXPECT_EQ(dir->Read(std::span(&byte, 1)).error().Text(), "cannot Read from directory img");
  EXPECT_EQ(dir->Seek(1, Whence::kStart).error().Text(), "unsupported Seek in directory img");
  EXPECT_EQ(dir->Seek(0, Whence::kEnd).error().Text(), "unsupported Seek in directory img");
  for (std::string_view name : {"/ui/js/app.js", "/ui/css/app.css"}) {
    auto file = OpenOrDie(files_, name);
    EXPECT_EQ(file->ReadDir(0).error().Text(),
              "cannot Readdir from file " + std::string(name.substr(name.rfind('/') + 1)));
  }
}

// The records are built directly. Bytes that are not gzip fail already at Open, with a fixed
// prefix before the inflater's message. Data cut in half opens, but some Read must fail before the
// stated size is reached, and none may return 0 as if the data had ended normally.
TEST(FileSystemCorruptData, BadOrCutGzipBytesFailAndNeverReadAsSuccess) {
  const std::string good = Gzip(PatternText());
  const std::string cut = good.substr(0, good.size() / 2);
  const std::vector<FileRecord> records = {
      {"/bad", 0, FileRecord::Kind::kCompressed, "not gzip at all", 100},
      {"/cut", 0, FileRecord::Kind::kCompressed, cut, PatternText().size()},
  };
  FileSystem files(records);
  auto bad = files.Open("/bad");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(
      bad.error().Text().starts_with("unexpected error reading own gzip compressed bytes: "))
      << bad.error().Text();

  auto file = files.Open("/cut");
  ASSERT_TRUE(file);
  std::string buffer(PatternText().size(), '\0');
  bool failed = false;
  for (std::size_t done = 0; done < buffer.size();) {
    auto got = (*file)->Read(std::span(buffer.data() + done, buffer.size() - done));
    if (!got) {
      failed = true;
      break;
    }
    ASSERT_NE(*got, 0u) << "a cut member must not end like a whole one";
    done += *got;
  }
  EXPECT_TRUE(failed);
}

// Two handles on one file keep separate positions: seeking a to 700 leaves b at 0, and the pattern
// differs at these offsets.
TEST(FileSystemHandles, EveryOpenHasItsOwnPosition) {
  Fixture fixture;
  auto a = fixture.files().Open("/ui/js/app.js");
  auto b = fixture.files().Open("/ui/js/app.js");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*a)->Seek(700, Whence::kStart));
  std::string x(7, '\0'), y(7, '\0');
  ASSERT_TRUE((*a)->Read(std::span(x.data(), 7)));
  ASSERT_TRUE((*b)->Read(std::span(y.data(), 7)));
  EXPECT_EQ(x, "000100 ");
  EXPECT_EQ(y, "000000 ");
}

}  // namespace
}  // namespace orvane::control::restapi::asset
