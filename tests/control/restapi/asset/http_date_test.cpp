/*
 * Checks that FormatHttpDate and ParseHttpDate round-trip a date beyond the 32-bit seconds range
 * and the epoch, and that ParseHttpDate refuses malformed text.
 */
#include "control/restapi/asset/http_date.h"

#include <gtest/gtest.h>

namespace orvane::control::restapi::asset {
namespace {

using namespace std::chrono;

TEST(HttpDateTest, FormatsAndReadsBackDatesPast2038) {
  sys_seconds time = sys_days(year(2051) / 2 / 28) + hours(23) + minutes(59) + seconds(7);
  EXPECT_EQ(FormatHttpDate(time), "Tue, 28 Feb 2051 23:59:07 GMT");
  EXPECT_EQ(ParseHttpDate(FormatHttpDate(time)), time);
  EXPECT_EQ(FormatHttpDate(sys_seconds{}), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpDateTest, RefusesMalformedDates) {
  // Each string breaks one rule: it is empty, has an impossible day, hour 24, a zone other than
  // GMT, trailing text, a negative day or an unknown month.
  for (std::string_view text :
       {"", "Tue, 30 Feb 2021 00:00:00 GMT", "Tue, 01 Jan 2021 24:00:00 GMT",
        "Tue, 01 Jan 2021 00:00:00 UTC", "Tue, 01 Jan 2021 00:00:00 GMT junk",
        "Tue, -1 Jan 2021 00:00:00 GMT", "Tue, 01 Foo 2021 00:00:00 GMT"}) {
    EXPECT_FALSE(ParseHttpDate(text)) << text;
  }
}

}  // namespace
}  // namespace orvane::control::restapi::asset
