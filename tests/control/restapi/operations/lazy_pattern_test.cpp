#include "control/restapi/operations/lazy_pattern.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace orvane::control::restapi::operations {
namespace {

constexpr const char* kName = R"(^[\d\p{L}.\-_]+$)";

// The check runs on a cheaper compile; matching must still be the UTF-8
// pattern's, letters of any script included.
TEST(LazyPatternTest, MatchesAsTheUtf8Pattern) {
  const struct {
    const char* text;
    bool matches;
  } cases[] = {
      {"Zähler_1.a-b", true}, {"счётчик", true}, {"two words", false}, {"", false}, {"ä", true},
  };
  auto pattern = LazyPattern::Check(kName);
  ASSERT_TRUE(pattern);
  for (const auto& c : cases) {
    EXPECT_EQ((*pattern)->PartialMatch(c.text), c.matches) << c.text;
    EXPECT_EQ((*pattern)->PartialMatch(c.text), re2::RE2::PartialMatch(c.text, re2::RE2(kName)))
        << c.text;
  }
}

TEST(LazyPatternTest, RefusesWithTheCompilersText) {
  for (const char* bad : {"([", "a{2,1}", "[ä-a]"}) {
    auto pattern = LazyPattern::Check(bad);
    ASSERT_FALSE(pattern) << bad;
    EXPECT_EQ(pattern.error().Text(), re2::RE2(bad, re2::RE2::Quiet).error()) << bad;
  }
}

}  // namespace
}  // namespace orvane::control::restapi::operations
