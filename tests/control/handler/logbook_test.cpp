/*
 * Tests ParseDay's strict "YYYY-MM-DD" parsing and the /logbook endpoint over the HandlerTest
 * runtime. Entries are published on the bus and the bus is drained, so that they are stored before
 * the API is queried. The tests cover fetches with optional "from" and "to" day bounds, a logbook
 * spanning many batches, an empty result, and 400 answers for malformed dates.
 */
#include "control/handler/logbook.h"

#include <gmock/gmock.h>

#include "control/models/json_fields.h"
#include "fixture.h"
#include "services/logbook/events.h"

namespace orvane::control::handler {
namespace {

using namespace std::chrono;

TEST(ParseDayTest, OnlyStrictCalendarDates) {
  // A valid day maps to its midnight in system time, and leap days are accepted in a leap year.
  EXPECT_EQ(ParseDay("2024-01-05"), sys_seconds(sys_days(2024y / January / 5)));
  EXPECT_EQ(ParseDay("2024-02-29"), sys_seconds(sys_days(2024y / February / 29)));
  // Each is refused: an impossible day, unpadded month or day, two-digit year, month or day out of
  // range, leading space, a time suffix, slashes, a sign, and the empty string.
  for (const char* bad :
       {"2024-02-30", "2024-1-05", "2024-01-5", "24-01-05", "2024-13-01", "2024-00-10",
        "2024-01-00", " 2024-01-05", "2024-01-05T00:00:00Z", "2024/01/05", "+024-01-05", ""}) {
    EXPECT_FALSE(ParseDay(bad)) << bad;
  }
}

class LogbookHandlerTest : public HandlerTest {
 protected:
  // Builds a startup entry at the given RFC 3339 time and publishes it on the logbook topic.
  // `value()` throws on an unparsable time.
  void Publish(const char* time, const char* message) {
    models::LogbookEntry entry;
    entry.DateTime = models::ParseRfc3339(time).value();
    entry.EventType = services::logbook::EventConnectorStartup;
    entry.Level = "I";
    entry.Message = message;
    entry.Outcome = "S";
    entry.SubjectIdentity = services::logbook::SubjectConnector;
    bus_->Publish(services::logbook::kLogbookTopic, entry);
  }

  // The messages of a 200 answer, in order.
  std::vector<std::string> Messages(const std::string& target) {
    const auto answer = Get(target);
    EXPECT_EQ(answer.status, 200u) << target;
    std::vector<std::string> out;
    auto json = models::ParseJson(answer.Body());
    EXPECT_TRUE(json) << answer.Body();
    if (!json) return out;
    for (const auto& entry : *json) {
      const std::string message = entry["message"];
      // The process's own start-up entry is not one of the test's.
      if (message.starts_with("20")) out.push_back(message);
    }
    return out;
  }
};

TEST_F(LogbookHandlerTest, FetchesAllOrTheDaysBetweenTheBounds) {
  Start();
  for (const char* t : {"2024-01-04T23:59:59Z", "2024-01-05T00:00:00Z", "2024-01-31T12:00:00Z",
                        "2024-02-01T00:00:00Z"}) {
    Publish(t, t);
  }
  // Waits until the bus has delivered the published entries, so the fetch sees all four.
  bus_->Drain();
  using testing::ElementsAre;
  EXPECT_THAT(Messages("/logbook"), ElementsAre("2024-01-04T23:59:59Z", "2024-01-05T00:00:00Z",
                                                "2024-01-31T12:00:00Z", "2024-02-01T00:00:00Z"));
  // Both bounds cover whole days. "from=2024-01-05" keeps 00:00:00 on the 5th but drops 23:59:59
  // on the 4th, and "to=2024-01-31" keeps 12:00 on the 31st but drops midnight on 1 February.
  EXPECT_THAT(Messages("/logbook?from=2024-01-05"),
              ElementsAre("2024-01-05T00:00:00Z", "2024-01-31T12:00:00Z", "2024-02-01T00:00:00Z"));
  EXPECT_THAT(Messages("/logbook?to=2024-01-31"),
              ElementsAre("2024-01-04T23:59:59Z", "2024-01-05T00:00:00Z", "2024-01-31T12:00:00Z"));
  EXPECT_THAT(Messages("/logbook?from=2024-01-05&to=2024-01-05"),
              ElementsAre("2024-01-05T00:00:00Z"));
  EXPECT_THAT(Messages("/logbook?from=2025-01-01"), ElementsAre());
}

// A logbook of many batches and pieces answers every entry once, in order.
TEST_F(LogbookHandlerTest, LongLogbooksAreAnsweredWhole) {
  Start();
  std::vector<std::string> all, day;
  // `i / 200` picks day 1 or 2, and minutes and seconds rise within each day. For i = 205: day 02,
  // minute 10 + 5 / 4 = 11, second 10 + 1 = 11, giving "2024-01-02T10:11:11Z".
  for (int i = 0; i < 400; ++i) {
    const std::string time = "2024-01-0" + std::to_string(1 + i / 200) +
                             "T10:" + std::to_string(10 + i % 200 / 4) + ":" +
                             std::to_string(10 + i % 4) + "Z";
    // Each message is its time, a space and 400 filler letters, about 421 bytes.
    const std::string message = time + " " + std::string(400, 'a' + i % 26);
    Publish(time.c_str(), message.c_str());
    all.push_back(message);
    if (i >= 200) day.push_back(message);
  }
  bus_->Drain();
  // About 400 × 421 bytes must exceed ten batches, so the answer has to be put together from many
  // batches.
  ASSERT_GT(all.size() * all.front().size(), 10 * kBatchBytes);
  EXPECT_EQ(Messages("/logbook"), all);
  EXPECT_EQ(Messages("/logbook?from=2024-01-02"), day);
}

TEST_F(LogbookHandlerTest, EmptyResultIsAnEmptyList) {
  Start();
  const auto answer = Get("/logbook?from=2030-01-01");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.Body(), "[]\n");
}

TEST_F(LogbookHandlerTest, MalformedDateAnswers400WithoutBody) {
  Start();
  for (const char* target : {"/logbook?from=2024-02-30", "/logbook?from=2024-1-05",
                             "/logbook?to=2024-01-05x", "/logbook?from=bad&to=2024-01-05"}) {
    const auto answer = Get(target);
    EXPECT_EQ(answer.status, 400u) << target;
    EXPECT_EQ(answer.Body(), "");
  }
}

}  // namespace
}  // namespace orvane::control::handler
