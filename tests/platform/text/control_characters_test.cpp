#include "platform/text/control_characters.h"

#include <gtest/gtest.h>

namespace orvane::platform::text {
namespace {

using namespace std::string_view_literals;

TEST(ControlCharacters, C0DelAndC1AnywhereInTheText) {
  for (auto text : {"a\0b"sv, "\0"sv, "x\n"sv, "\r"sv, "\t"sv, "a\x1f"sv, "\x7f"sv, "a\xc2\x80"sv,
                    "\xc2\x85z"sv, "\xc2\x9f"sv}) {
    EXPECT_TRUE(HasControlCharacter(text)) << testing::PrintToString(text);
  }
  // Letters of other scripts, blanks and bytes that only look like the
  // second half of a C1 control are none.
  for (auto text : {""sv, "gw-1.example"sv, "Wärme ö"sv, "\xc2\xa0"sv, "\x85"sv, "\xc2"sv,
                    "\xc3\x80"sv, "~"sv}) {
    EXPECT_FALSE(HasControlCharacter(text)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace orvane::platform::text
