/*
 * Checks the JSON form of LogbookEntry. Keys are written in record order, and unset fields are
 * written as null. recordNumber is written only once it is set, and UnmarshalBinary reads back
 * what MarshalBinary wrote at millisecond precision. Every malformed input becomes an error result
 * whose text names the problem, with no exception thrown.
 */
#include "control/models/logbook_entry.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orvane::control::models {
namespace {

using namespace std::chrono;

LogbookEntry SampleEntry() {
  LogbookEntry entry;
  // The instant is 13:05:09 UTC with a one-hour offset, so it is written as local 14:05:09. The
  // nanoseconds are cut to .123.
  entry.DateTime = Timestamp{
      sys_days{2020y / January / 31} + hours{13} + minutes{5} + seconds{9} + nanoseconds{123456789},
      hours{1}};
  entry.EventType = 3;
  entry.Level = std::string(kLevelInfo);
  // The characters <&> check that the message is written without HTML escaping.
  entry.Message = "Saved profile p1 <&>";
  entry.Outcome = std::string(kOutcomeSuccess);
  entry.SubjectIdentity = 5;
  return entry;
}

TEST(LogbookEntryTest, WritesKeysInRecordOrderWithoutRecordNumber) {
  // RecordNumber is left at zero here, and no recordNumber key appears.
  EXPECT_EQ(SampleEntry().MarshalBinary(),
            R"({"dateTime":"2020-01-31T14:05:09.123+01:00","eventType":3,"level":"I",)"
            R"("message":"Saved profile p1 <&>","outcome":"S","subjectIdentity":5})");
}

TEST(LogbookEntryTest, EmptyEntryWritesNullsAndRecordNumberWhenSet) {
  LogbookEntry entry;
  EXPECT_EQ(entry.MarshalBinary(),
            R"({"dateTime":null,"eventType":null,"level":null,"message":null,"outcome":null,)"
            R"("subjectIdentity":null})");
  entry.RecordNumber = 7;
  // Once set, recordNumber takes its alphabetical place between outcome and subjectIdentity.
  EXPECT_EQ(entry.ToJson().dump(),
            R"({"dateTime":null,"eventType":null,"level":null,"message":null,"outcome":null,)"
            R"("recordNumber":7,"subjectIdentity":null})");
}

TEST(LogbookEntryTest, RoundTripKeepsMillisecondsAndOffset) {
  const LogbookEntry entry = SampleEntry();
  auto back = LogbookEntry::UnmarshalBinary(entry.MarshalBinary());
  ASSERT_TRUE(back) << back.error().Text();
  LogbookEntry want = entry;
  // The written text holds only milliseconds, so the expected value is cut to milliseconds too.
  // The offset must survive unchanged.
  want.DateTime->instant = floor<milliseconds>(want.DateTime->instant);
  EXPECT_EQ(*back, want);
}

TEST(LogbookEntryTest, ReadsNullsAbsentKeysAndUnknownKeys) {
  auto entry = LogbookEntry::UnmarshalBinary(
      R"({"dateTime":"2020-01-31T14:05:09Z","level":null,"recordNumber":null,"extra":[1]})");
  ASSERT_TRUE(entry) << entry.error().Text();
  EXPECT_EQ(FormatNanos(*entry->DateTime), "2020-01-31T14:05:09Z");
  EXPECT_FALSE(entry->Level);
  EXPECT_FALSE(entry->EventType);
  // A null recordNumber reads as 0, the same as an absent one, while other null fields stay unset.
  EXPECT_EQ(entry->RecordNumber, 0);
  // A bare top-level null is accepted as an empty entry.
  EXPECT_TRUE(LogbookEntry::UnmarshalBinary("null"));
}

TEST(LogbookEntryTest, RejectsMalformedInputWithoutThrowing) {
  struct Case {
    const char* json;
    const char* error_part;
  };
  // Each error text must contain its part. A wrong type names the field path. 2147483648 is one
  // past the int32 maximum, 1.5 is not integral, truncated input reports unexpected EOF, and a
  // missing value reports invalid JSON.
  const Case cases[] = {
      {R"({"eventType":"3"})", "LogbookEntry.eventType"},
      {R"({"eventType":2147483648})", "int32"},
      {R"({"eventType":1.5})", "int32"},
      {R"({"recordNumber":true})", "int64"},
      {R"({"level":1})", "string"},
      {R"({"dateTime":"31.01.2020"})", "dateTime"},
      {R"({"dateTime":5})", "date-time"},
      {R"([])", "object"},
      {R"({"level":"I")", "unexpected EOF"},
      {"", "unexpected EOF"},
      {R"({"level":})", "invalid JSON"},
  };
  for (const Case& c : cases) {
    auto entry = LogbookEntry::UnmarshalBinary(c.json);
    ASSERT_FALSE(entry) << c.json;
    EXPECT_NE(entry.error().Text().find(c.error_part), std::string::npos)
        << c.json << " -> " << entry.error().Text();
  }
}

}  // namespace
}  // namespace orvane::control::models
