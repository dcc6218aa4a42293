/*
 * Lists and reads the assets held by EmbeddedFiles through its Open, ReadDir, Read, Stat and
 * GzipBytes calls. List opens a folder, reads every entry with ReadDir(0) and returns the names in
 * the order given, so each expected vector also fixes that order.
 */
#include "control/restapi/asset/embedded_files.h"

#include <gtest/gtest.h>

namespace orvane::control::restapi::asset {
namespace {

// When the folder cannot be opened, a failure is recorded and an empty list is returned, so only
// that one expectation fails.
std::vector<std::string> List(std::string_view name) {
  auto dir = EmbeddedFiles().Open(name);
  EXPECT_TRUE(dir) << name;
  std::vector<std::string> names;
  if (!dir) return names;
  auto entries = (*dir)->ReadDir(0);
  EXPECT_TRUE(entries);
  for (const auto& entry : *entries) names.push_back(entry.name);
  return names;
}

TEST(EmbeddedFilesTest, HoldsTheConsoleAndTheViewerInTheirFolders) {
  EXPECT_EQ(List("/"), (std::vector<std::string>{"swagger", "ui"}));
  EXPECT_EQ(List("/ui"),
            (std::vector<std::string>{"css", "favicon.ico", "fonts", "img", "index.html", "js"}));
  EXPECT_EQ(List("/ui/js"), (std::vector<std::string>{"app.js", "chunk-vendors.js"}));
  EXPECT_EQ(List("/ui/css"), (std::vector<std::string>{"app.css", "chunk-vendors.css"}));
  for (std::string_view name : {"/swagger/index.html", "/swagger/swagger-initializer.js",
                                "/swagger/swagger-ui-bundle.js", "/swagger/swagger-ui.css"}) {
    EXPECT_TRUE(EmbeddedFiles().Open(name)) << name;
  }
}

// Read returns 0 at the end. The counts it returns must add up to the size Stat reports, which
// exceeds the stored gzip size, so Read yields the inflated text.
TEST(EmbeddedFilesTest, ReadingABundleToItsEndYieldsItsStatedSize) {
  auto file = EmbeddedFiles().Open("/ui/js/chunk-vendors.js");
  ASSERT_TRUE(file);
  // Large text files are kept compressed.
  EXPECT_FALSE((*file)->GzipBytes().empty());
  EXPECT_LT((*file)->GzipBytes().size(), (*file)->Stat().size);
  std::uint64_t total = 0;
  char buffer[4096];
  for (;;) {
    auto got = (*file)->Read(buffer);
    ASSERT_TRUE(got) << got.error().Text();
    if (*got == 0) break;
    total += *got;
  }
  EXPECT_EQ(total, (*file)->Stat().size);
}

// The initializer script is read whole as text and searched for the definition URL and the
// disabled validator.
TEST(EmbeddedFilesTest, TheViewerReadsTheServicesOwnDefinitionAndNoValidator) {
  auto file = EmbeddedFiles().Open("/swagger/swagger-initializer.js");
  ASSERT_TRUE(file);
  std::string text;
  char buffer[256];
  for (auto got = (*file)->Read(buffer); got && *got > 0; got = (*file)->Read(buffer)) {
    text.append(buffer, *got);
  }
  EXPECT_NE(text.find("url: '/swagger/swagger.json'"), std::string::npos) << text;
  EXPECT_NE(text.find("validatorUrl: null"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane::control::restapi::asset
