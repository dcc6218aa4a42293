// Local-time offsets of a time zone for any instant, also past 2038-01-19
// where the device's 32-bit time_t (and with it localtime_r) ends. Zones are
// read from the system's compiled zone files and POSIX TZ rules, the sources
// the C library uses, so both agree wherever time_t reaches.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::platform::zone {

// A POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3"): the offsets of standard and
// summer time and the local times at which summer time starts and ends.
struct Rule {
  // A day of the year as the rule gives it: Jn (1..365, 29 February never
  // counted), n (0..365, counted) or Mm.w.d (weekday d of week w of month m,
  // week 5 being the last), and the local time of day of the change.
  struct Change {
    enum class Kind { kJulianNoLeap, kJulian, kMonthWeekDay } kind = Kind::kMonthWeekDay;
    int day = 0;  // Jn / n
    int month = 0, week = 0, weekday = 0;
    std::chrono::seconds time{2 * 3600};
  };

  std::chrono::seconds standard{0};  // east of UTC
  std::optional<std::chrono::seconds> summer;
  Change start, end;

  // Reads a POSIX TZ rule; nullopt when `text` is none.
  static std::optional<Rule> Parse(std::string_view text);
  std::chrono::seconds OffsetAt(std::chrono::sys_seconds instant) const;
};

class Zone {
 public:
  // The zone a TZ value names, read as the C library reads it: unset (null)
  // is /etc/localtime, empty is UTC, a leading ':' is dropped, a value
  // starting with '/' is a file, any other a name below /usr/share/zoneinfo
  // (or $TZDIR); a value that names no readable zone file is read as a POSIX
  // rule. Anything unreadable gives UTC.
  static std::shared_ptr<const Zone> FromTz(const char* tz);
  // The zone of the process's current TZ, loaded again whenever TZ changes.
  static std::shared_ptr<const Zone> Local();
  // A compiled zone file's content (TZif, versions 1 to 4); nullopt when it
  // is none.
  static std::optional<Zone> FromFileContent(std::string_view content);

  // The offset east of UTC in force at `instant`.
  std::chrono::seconds OffsetAt(std::chrono::sys_seconds instant) const;

 private:
  Zone() = default;

  std::vector<std::int64_t> transitions_;  // seconds since the epoch, ascending
  std::vector<std::uint8_t> types_;        // the offset index each transition starts
  std::vector<std::chrono::seconds> offsets_;
  std::optional<Rule> rule_;  // after the last transition (or always)
};

// The offset of the process's local zone at `instant`.
std::chrono::seconds LocalOffset(std::chrono::sys_seconds instant);

}  // namespace orvane::platform::zone
