#include "platform/zone/zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "support/process/process.h"
#include "support/zone/local_zone.h"

namespace orvane::platform::zone {
namespace {

using namespace std::chrono;

// Zone files with summer time in either hemisphere, rule changes, odd
// offsets, and POSIX rules in the forms a TZ value may take.
const char* const kZones[] = {
    "Europe/Berlin",
    "America/New_York",
    "Australia/Sydney",
    "America/Sao_Paulo",
    "Asia/Kolkata",
    "Europe/Moscow",
    "Asia/Tokyo",
    "Pacific/Chatham",
    "UTC",
    ":Europe/Dublin",
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "<+0330>-3:30",
    "EST5EDT",
    "XST5XDT,J60/2,300/3",
    "",
    "NoSuch/Zone",
    "foo",
};

// The C library's offset, where its time_t reaches.
seconds LibcOffset(sys_seconds at) {
  const auto whole = static_cast<std::time_t>(at.time_since_epoch().count());
  std::tm parts{};
  localtime_r(&whole, &parts);
  return seconds{parts.tm_gmtoff};
}

TEST(ZoneTest, AgreesWithTheCLibraryWhereverItsTimeReaches) {
  // On the device time_t is 32 bits and ends in 2038; elsewhere the
  // comparison runs on to 2100, through every rule-made transition.
  const sys_seconds end =
      sizeof(std::time_t) == 4 ? sys_days{2038y / January / 18} : sys_days{2100y / January / 1};
  for (const char* tz : kZones) {
    SCOPED_TRACE(tz);
    testsupport::LocalZone pinned(tz);
    std::shared_ptr<const Zone> zone = Zone::Local();
    int mismatches = 0;
    // A step of 6 h 7 min lands on every day's hours over the years.
    for (sys_seconds at = sys_days{1971y / January / 1}; at < end && mismatches < 5;
         at += hours{6} + minutes{7}) {
      if (zone->OffsetAt(at) != LibcOffset(at)) {
        ++mismatches;
        ADD_FAILURE() << "at " << at.time_since_epoch().count() << ": "
                      << zone->OffsetAt(at).count() << " vs " << LibcOffset(at).count();
      }
    }
  }
}

TEST(ZoneTest, SummerTimePast2038) {
  struct Case {
    const char* tz;
    sys_seconds at;
    seconds offset;
  };
  const sys_seconds berlin_spring = sys_days{2040y / March / 25} + hours{1};    // last Sunday
  const sys_seconds new_york_spring = sys_days{2040y / March / 11} + hours{7};  // second Sunday
  const Case cases[] = {
      {"Europe/Berlin", berlin_spring - seconds{1}, hours{1}},
      {"Europe/Berlin", berlin_spring, hours{2}},
      {"Europe/Berlin", sys_days{2052y / December / 1}, hours{1}},
      {"America/New_York", new_york_spring - seconds{1}, hours{-5}},
      {"America/New_York", new_york_spring, hours{-4}},
      {"Australia/Sydney", sys_days{2045y / January / 1}, hours{11}},
      {"Australia/Sydney", sys_days{2045y / July / 1}, hours{10}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", sys_days{2040y / July / 1}, hours{2}},
      {"<+0330>-3:30", sys_days{2060y / July / 1}, hours{3} + minutes{30}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Zone::FromTz(c.tz)->OffsetAt(c.at), c.offset)
        << c.tz << " at " << c.at.time_since_epoch().count();
  }
}

TEST(ZoneTest, FollowsChangesOfTz) {
  const sys_seconds at = sys_days{2040y / January / 1};
  testsupport::LocalZone tokyo("Asia/Tokyo");
  EXPECT_EQ(LocalOffset(at), hours{9});
  {
    testsupport::LocalZone india("Asia/Kolkata");
    EXPECT_EQ(LocalOffset(at), hours{5} + minutes{30});
  }
  EXPECT_EQ(LocalOffset(at), hours{9});
}

TEST(ZoneTest, DamagedZoneFilesAreRefused) {
  const std::string berlin = testsupport::ReadFile("/usr/share/zoneinfo/Europe/Berlin");
  ASSERT_GT(berlin.size(), 100u);
  ASSERT_TRUE(Zone::FromFileContent(berlin));
  for (std::size_t cut : {std::size_t{0}, std::size_t{4}, std::size_t{44}, berlin.size() / 3}) {
    EXPECT_FALSE(Zone::FromFileContent(berlin.substr(0, cut))) << cut;
  }
  std::string version_one = berlin;
  version_one[4] = '1';  // read as version 1: the 32-bit block only
  EXPECT_TRUE(Zone::FromFileContent(version_one));
  EXPECT_FALSE(Zone::FromFileContent("TZif2" + std::string(100, '\xff')));
  // Counts that promise far more than the file holds are refused before
  // anything is allocated for them (found by fuzzing).
  std::string huge = "TZif2" + std::string(15, '\0');
  for (const char* count :
       {"\0\0\0\0", "\0\0\0\0", "\0\0\0\0", "\x7f\xff\xff\xff", "\0\0\0\1", "\0\0\0\0"}) {
    huge.append(count, 4);
  }
  EXPECT_FALSE(Zone::FromFileContent(huge + std::string(64, '\0')));
}

}  // namespace
}  // namespace orvane::platform::zone
