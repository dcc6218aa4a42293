/*
 * Checks the Timestamp text forms. FormatMillis writes exactly three fraction digits, while
 * FormatNanos writes up to nine and drops trailing zeros; both print local fields with the offset,
 * or Z for zero. ParseRfc3339 must read every FormatNanos text back to an equal Timestamp and must
 * reject texts outside the RFC 3339 date-time form. InLocalZone takes its offset from the process
 * time zone, which is set here through a POSIX rule.
 */
#include "control/models/timestamp.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/zone/local_zone.h"

namespace orvane::control::models {
namespace {

using namespace std::chrono;

// Takes wall time and offset and stores the UTC instant by subtracting the offset. For example,
// 14:05:09 at +01:00 is stored as 13:05:09 UTC with a one-hour offset.
Timestamp At(sys_days day, nanoseconds since_midnight, seconds offset) {
  return Timestamp{day + since_midnight - offset, offset};
}

TEST(TimestampTest, FormatsLocalFieldsWithOffset) {
  const sys_days jan31 = 2020y / January / 31;
  // 123450000 ns is written as .123 in the short form and .12345 in the long one.
  const nanoseconds clock = hours{14} + minutes{5} + seconds{9} + nanoseconds{123450000};
  struct Case {
    Timestamp time;
    const char* millis;
    const char* nanos;
  };
  const Case cases[] = {
      {At(jan31, clock, hours{1}), "2020-01-31T14:05:09.123+01:00",
       "2020-01-31T14:05:09.12345+01:00"},
      {At(jan31, clock, seconds{0}), "2020-01-31T14:05:09.123Z", "2020-01-31T14:05:09.12345Z"},
      {At(jan31, clock, -(hours{9} + minutes{30})), "2020-01-31T14:05:09.123-09:30",
       "2020-01-31T14:05:09.12345-09:30"},
      // A zero fraction disappears from the long form but not from the short one.
      {At(jan31, seconds{0}, hours{2}), "2020-01-31T00:00:00.000+02:00",
       "2020-01-31T00:00:00+02:00"},
      // Milliseconds are truncated, never rounded up into the next second.
      {At(jan31, seconds{59} + nanoseconds{999999999}, seconds{0}), "2020-01-31T00:00:59.999Z",
       "2020-01-31T00:00:59.999999999Z"},
      // Before 1970 the fraction still counts forward from the second.
      {At(1969y / December / 31, hours{23} + seconds{59} + milliseconds{250}, seconds{0}),
       "1969-12-31T23:00:59.250Z", "1969-12-31T23:00:59.25Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMillis(c.time), c.millis);
    EXPECT_EQ(FormatNanos(c.time), c.nanos);
    auto back = ParseRfc3339(c.nanos);
    ASSERT_TRUE(back) << c.nanos;
    // Equality covers the offset as well as the instant, so "+01:00" and "Z" texts for the same
    // instant would differ.
    EXPECT_EQ(*back, c.time) << c.nanos;
  }
}

TEST(TimestampTest, ParsesWithAndWithoutFraction) {
  const sys_days jan31 = 2020y / January / 31;
  struct Case {
    const char* text;
    Timestamp want;
  };
  const Case cases[] = {
      {"2020-01-31T14:05:09Z", At(jan31, hours{14} + minutes{5} + seconds{9}, seconds{0})},
      {"2020-01-31T14:05:09.1+01:00",
       At(jan31, hours{14} + minutes{5} + seconds{9} + milliseconds{100}, hours{1})},
      {"2020-02-29T00:00:00.000000001-01:00", At(2020y / February / 29, nanoseconds{1}, -hours{1})},
  };
  for (const Case& c : cases) {
    auto got = ParseRfc3339(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(TimestampTest, RejectsWhatIsNotRfc3339) {
  for (const char* text :
       {"", "2020-01-31", "2020-01-31T14:05:09", "2020-01-31 14:05:09Z", "2020-01-31T14:05:09.Z",
        "2020-01-31T14:05:09.1234567891Z", "2021-02-29T00:00:00Z", "2020-13-01T00:00:00Z",
        "2020-01-31T24:00:00Z", "2020-01-31T14:60:00Z", "2020-01-31T14:05:09+0100",
        "2020-01-31T14:05:09Z ", "2020-01-31T14:05:09+24:00"}) {
    EXPECT_FALSE(ParseRfc3339(text)) << text;
  }
}

TEST(TimestampTest, LocalZoneCarriesItsOffset) {
  // Central European rule: one hour ahead in winter and two in summer, between the last Sundays of
  // March and October.
  testsupport::LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 23:30 UTC on 31 January is 00:30 on 1 February in Central Europe.
  const Timestamp local = InLocalZone(sys_days{2020y / January / 31} + hours{23} + minutes{30});
  EXPECT_EQ(FormatMillis(local), "2020-02-01T00:30:00.000+01:00");
  EXPECT_EQ(InLocalZone(sys_days{2020y / July / 1}).offset, hours{2});
  // Past 2038-01-19, where a 32-bit time_t ends, the zone's rule still holds.
  EXPECT_EQ(FormatMillis(InLocalZone(sys_days{2040y / July / 1} + hours{10})),
            "2040-07-01T12:00:00.000+02:00");
  EXPECT_EQ(InLocalZone(sys_days{2052y / December / 24}).offset, hours{1});
}

}  // namespace
}  // namespace orvane::control::models
