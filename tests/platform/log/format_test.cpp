/*
 * Checks the two text forms of a log record: a logfmt line for files, and a coloured, padded line
 * for the console. It also checks how levels map to names and back. MakeRecord builds every record
 * around one fixed instant, so each expected timestamp can be written out literally. The fixture
 * puts the process in a zone one hour east of UTC, which is why that instant prints as
 * 14:05:09+0100. Values follow the same text rules in both forms, and the console adds ANSI colour
 * escapes around the level tag and the keys.
 */
#include "platform/log/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "support/zone/local_zone.h"

namespace orvane::platform::log {
namespace {

using testsupport::LocalZone;

// 2020-01-31 13:05:09.250 UTC, which is 14:05:09 in a zone one hour east.
Clock::time_point SampleTime() {
  return Clock::from_time_t(1580475909) + std::chrono::milliseconds(250);
}

Record MakeRecord(Level level, std::string message, Pairs pairs = {}) {
  return Record{SampleTime(), level, std::move(message), std::move(pairs)};
}

class FormatTest : public ::testing::Test {
 protected:
  // POSIX TZ strings invert the sign, so CET-1 is UTC+1; it holds while the fixture lives.
  LocalZone zone_{"CET-1"};
};

// The line is t, lvl and msg, then the pairs in the order given, separated by spaces and ended by
// a line feed.
TEST_F(FormatTest, LogfmtLine) {
  EXPECT_EQ(
      FormatLogfmt(MakeRecord(Level::Info, "Starting",
                              {{"ctx", "runtime"}, {"app", "orvane"}, {"version", "2.6-248"}})),
      "t=2020-01-31T14:05:09+0100 lvl=info msg=Starting ctx=runtime app=orvane "
      "version=2.6-248\n");
  // The message follows the same quoting rule as any text.
  EXPECT_EQ(FormatLogfmt(MakeRecord(Level::Debug, "Load configuration")),
            "t=2020-01-31T14:05:09+0100 lvl=dbug msg=\"Load configuration\"\n");
}

TEST_F(FormatTest, LevelNamesAndConsoleColours) {
  struct Case {
    Level level;
    const char* name;
    const char* console_prefix;
  };
  // File names are four letters, eror and dbug included. The console prefix is the colour escape,
  // the upper-case name, the reset escape and the bracket that opens the time.
  const Case cases[] = {
      {Level::Crit, "crit", "\x1b[35mCRIT\x1b[0m["},
      {Level::Error, "eror", "\x1b[31mEROR\x1b[0m["},
      {Level::Warn, "warn", "\x1b[33mWARN\x1b[0m["},
      {Level::Info, "info", "\x1b[32mINFO\x1b[0m["},
      {Level::Debug, "dbug", "\x1b[36mDBUG\x1b[0m["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LevelName(c.level), c.name);
    std::string file = FormatLogfmt(MakeRecord(c.level, "m"));
    EXPECT_NE(file.find(std::string(" lvl=") + c.name + " "), std::string::npos) << file;
    std::string console = FormatConsole(MakeRecord(c.level, "m", {{"k", 1}}));
    // rfind at position 0 matches only at the start, so this is a starts-with check. Below,
    // std::string(prefix, 5) keeps just the five-byte colour escape, which must also open the key
    // k.
    EXPECT_EQ(console.rfind(c.console_prefix, 0), 0u) << console;
    // Keys take the level's colour too.
    EXPECT_NE(console.find(std::string(c.console_prefix, 5) + "k\x1b[0m=1"), std::string::npos)
        << console;
  }
}

TEST_F(FormatTest, ConsoleLinePadsMessageToFortyBytes) {
  // The console time is month-day and local time of day, here 01-31|14:05:09, then one space
  // before the message.
  const std::string head = "\x1b[32mINFO\x1b[0m[01-31|14:05:09] ";
  const std::string key = "\x1b[32mk\x1b[0m=v";
  struct Case {
    std::string message;
    Pairs pairs;
    std::string rest;  // what follows the time
  };
  // A 10-byte message gets 31 spaces, so the key starts 41 bytes in. A 39-byte message gets two
  // spaces and a 40-byte one gets one. At 45 bytes the gap stays one space, and each further pair
  // follows after a single space.
  const Case cases[] = {
      // Without pairs the line ends with the message's space.
      {"Starting", {}, "Starting \n"},
      {std::string(50, 'x'), {}, std::string(50, 'x') + " \n"},
      // The pairs begin 41 characters after the message start.
      {"0123456789", {{"k", "v"}}, "0123456789" + std::string(31, ' ') + key + "\n"},
      {std::string(39, 'x'), {{"k", "v"}}, std::string(39, 'x') + "  " + key + "\n"},
      {std::string(40, 'x'), {{"k", "v"}}, std::string(40, 'x') + " " + key + "\n"},
      {std::string(45, 'x'),
       {{"k", "v"}, {"k", "v"}},
       std::string(45, 'x') + " " + key + " " + key + "\n"},
      // The console never quotes the message.
      {"Load configuration", {}, "Load configuration \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FormatConsole(MakeRecord(Level::Info, c.message, c.pairs)), head + c.rest);
  }
}

TEST_F(FormatTest, ValuesAreWrittenAlikeInBothFormats) {
  const error::Error failure = error::Error::New("dial tcp: connection refused");
  struct Case {
    const char* name;
    Value value;
    std::string text;
  };
  // Floats print with three decimals and never in exponent form. Texts holding a space, '=', a
  // double quote or a control byte are quoted. A lone backslash is doubled without quotes. Control
  // bytes other than line feed, carriage return and tab stay raw inside the quotes.
  const Case cases[] = {
      {"nil", Value(), "nil"},
      {"null pointer", nullptr, "nil"},
      {"true", true, "true"},
      {"false", false, "false"},
      {"negative", -42, "-42"},
      {"largest unsigned", std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {"smallest signed", std::int64_t{INT64_MIN}, "-9223372036854775808"},
      {"float", 1.5, "1.500"},
      {"float rounded", 2.0 / 3.0, "0.667"},
      {"float whole", 1e3, "1000.000"},
      {"huge float", std::ldexp(1.0, 200),
       "1606938044258990275541962092341162602522202993782792835301376.000"},
      {"plain text", "2.6-248", "2.6-248"},
      {"empty text", "", ""},
      {"utf-8 text", "Gr\xc3\xbc\xc3\x9f", "Gr\xc3\xbc\xc3\x9f"},
      {"space", "a b", "\"a b\""},
      {"equals", "a=b", "\"a=b\""},
      {"double quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"only a backslash", "\\", "\\\\"},
      {"backslash in quoted", "C:\\x y", "\"C:\\\\x y\""},
      {"line feed", "a\nb", "\"a\\nb\""},
      {"carriage return and tab", "a\r\tb", "\"a\\r\\tb\""},
      {"other control byte",
       "a\x01"
       "b",
       "\"a\x01"
       "b\""},
      {"error", failure, "\"dial tcp: connection refused\""},
      {"no error", error::Error(), "nil"},
      {"time", SampleTime(), "2020-01-31T14:05:09+0100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record record = MakeRecord(Level::Info, "m", {{"key", c.value}});
    std::string file = FormatLogfmt(record);
    EXPECT_EQ(file, "t=2020-01-31T14:05:09+0100 lvl=info msg=m key=" + c.text + "\n");
    std::string console = FormatConsole(record);
    std::string tail = "\x1b[32mkey\x1b[0m=" + c.text + "\n";
    // The assert stops the test before substr could throw on a shorter line. Only the tail is
    // compared, since the head holds the tag, time and padding.
    ASSERT_GE(console.size(), tail.size());
    EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
  }
}

TEST_F(FormatTest, TimesFollowTheLocalZone) {
  // This second zone is the one in force while it lives, as both -0500 stamps show.
  LocalZone west("XST+5");
  Record record = MakeRecord(Level::Warn, "m", {{"at", SampleTime()}});
  EXPECT_EQ(FormatLogfmt(record),
            "t=2020-01-31T08:05:09-0500 lvl=warn msg=m at=2020-01-31T08:05:09-0500\n");
  // The 29 bytes are the five-byte escape, WARN, the four-byte reset, '[', the 14-character
  // month-day|time and ']'.
  EXPECT_EQ(FormatConsole(record).substr(0, 29), "\x1b[33mWARN\x1b[0m[01-31|08:05:09]");
}

TEST_F(FormatTest, TimesPast2038KeepTheirDateAndZone) {
  // On the device time_t ends at 2038-01-19; a later record must neither wrap
  // to 1901/1904 nor lose its summer-time offset.
  using namespace std::chrono;
  LocalZone central("CET-1CEST,M3.5.0,M10.5.0/3");
  const Clock::time_point summer = sys_days{2040y / July / 1} + hours{10} + minutes{5};
  // 23:00:30 UTC on 31 December is 00:00:30 on 1 January 2053 at +0100, so the year must roll
  // over. Summer time gives the +0200 above.
  const Clock::time_point winter = sys_days{2052y / December / 31} + hours{23} + seconds{30};
  Record record{summer, Level::Info, "m", {{"until", winter}}};
  EXPECT_EQ(FormatLogfmt(record),
            "t=2040-07-01T12:05:00+0200 lvl=info msg=m until=2053-01-01T00:00:30+0100\n");
  EXPECT_EQ(FormatConsole(record).substr(0, 29), "\x1b[32mINFO\x1b[0m[07-01|12:05:00]");
}

// Only exact lower-case names and the four-letter forms map to their level. Other casing, a
// trailing space, an unknown word or an empty name fall back to Debug.
TEST(LevelFromNameTest, ExactNamesOnlyAnythingElseIsDebug) {
  struct Case {
    const char* name;
    Level level;
  };
  const Case cases[] = {
      {"crit", Level::Crit},     {"error", Level::Error}, {"eror", Level::Error},
      {"warn", Level::Warn},     {"info", Level::Info},   {"debug", Level::Debug},
      {"dbug", Level::Debug},    {"INFO", Level::Debug},  {"Crit", Level::Debug},
      {"verbose", Level::Debug}, {"", Level::Debug},      {"info ", Level::Debug},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LevelFromName(c.name), c.level) << '"' << c.name << '"';
  }
}

}  // namespace
}  // namespace orvane::platform::log
