/*
 * Tests the text decoders ParseInt32, ParseBool and ParseDuration with inputs that must give a set
 * value and inputs that must be refused. For refused integers and durations, the error text must
 * quote the input.
 */
#include "platform/properties/decode.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::platform::properties {
namespace {

using namespace std::chrono_literals;

TEST(Decode, Int32) {
  // -2147483647 - 1 writes INT32_MIN without a literal that would itself overflow int.
  const std::pair<const char*, std::int32_t> good[] = {{"8092", 8092},
                                                       {"-5", -5},
                                                       {"+7", 7},
                                                       {"007", 7},
                                                       {"2147483647", 2147483647},
                                                       {"-2147483648", -2147483647 - 1}};
  for (const auto& [text, want] : good) {
    auto value = ParseInt32(text);
    ASSERT_TRUE(value) << text << ": " << value.error().Text();
    EXPECT_EQ(*value, want);
  }
  // Blanks on either side, a decimal point, a double sign, hex, and values one past each end of
  // the int32 range are all refused.
  for (const char* text :
       {"", "abc", " 1", "1 ", "1.0", "+-1", "--1", "+", "0x10", "2147483648", "-2147483649"}) {
    auto value = ParseInt32(text);
    ASSERT_FALSE(value) << text;
    // The error names the value so that the operator can find it.
    EXPECT_NE(value.error().Text().find("\"" + std::string(text) + "\""), std::string::npos)
        << value.error().Text();
  }
}

TEST(Decode, Bool) {
  // Spellings match without regard to case: "Yes" and "oN" count as true.
  for (const char* text : {"1", "true", "TRUE", "Yes", "on", "oN"})
    EXPECT_TRUE(ParseBool(text)) << text;
  // Only the listed spellings count. Near misses such as "tru", "y" or a leading blank do not.
  for (const char* text : {"", "0", "false", "enabled", "tru", " true", "y"}) {
    EXPECT_FALSE(ParseBool(text)) << text;
  }
}

TEST(Decode, Duration) {
  // Units chain from largest to smallest, a fraction may come before a unit (".5s", "2.s"), and a
  // bare number is accepted only as the single digit "0".
  const std::pair<const char*, std::chrono::nanoseconds> good[] = {
      {"0", 0ns},
      {"30s", 30s},
      {"1m", 60s},
      {"1m30s", 90s},
      {"500ms", 500ms},
      {"1.5h", 90min},
      {".5s", 500ms},
      {"2.s", 2s},
      {"10us", 10us},
      {"7ns", 7ns},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"0s", 0ns},
      {"0.000000001s", 1ns}};
  for (const auto& [text, want] : good) {
    auto value = ParseDuration(text);
    ASSERT_TRUE(value) << text << ": " << value.error().Text();
    EXPECT_EQ(value->count(), want.count()) << text;
  }
  // The last two overflow: 99999999999999h is far beyond int64 nanoseconds, and 1ns more than the
  // int64 maximum overflows the sum.
  for (const char* text : {"", "30", "1m30", "s", "5x", "-1s", "1 s", "1.2.3s", "00", ".s",
                           "99999999999999h", "9223372036854775807ns1ns"}) {
    auto value = ParseDuration(text);
    ASSERT_FALSE(value) << text;
    EXPECT_NE(value.error().Text().find("\"" + std::string(text) + "\""), std::string::npos)
        << value.error().Text();
  }
}

}  // namespace
}  // namespace orvane::platform::properties
