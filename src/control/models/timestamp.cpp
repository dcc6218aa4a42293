/*
 * Formats and parses RFC 3339 time stamps that keep their zone offset. Format adds the offset to
 * the instant to get the local wall-clock fields. ParseRfc3339 undoes this by subtracting the
 * offset, so a parsed Timestamp formats back to the same local time and offset. Now and
 * InLocalZone take the offset from platform::zone::LocalOffset.
 */
#include "control/models/timestamp.h"

#include <cstdio>

#include "platform/zone/zone.h"

namespace orvane::control::models {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hh_mm_ss;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::year_month_day;

using platform::error::Error;

// Splits local = instant + offset into whole days and a time of day. Example:
// 2020-01-31T13:05:09.5Z with offset 3600 s gives local 14:05:09.5. That is written as
// 2020-01-31T14:05:09.500+01:00 in millis mode and 2020-01-31T14:05:09.5+01:00 in nanos mode.
std::string Format(const Timestamp& time, bool nanos) {
  const auto local = time.instant + time.offset;
  // floor rather than a truncating cast, so an instant before 1970 still lands on the right day
  // with a non-negative time of day.
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss clock{local - day};
  const long long fraction = clock.subseconds().count();

  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld",
                             static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                             static_cast<unsigned>(date.day()),
                             static_cast<long long>(clock.hours().count()),
                             static_cast<long long>(clock.minutes().count()),
                             static_cast<long long>(clock.seconds().count()));
  std::string out(text, length);
  // Nanos mode leaves out a zero fraction entirely. Millis mode always writes three digits and
  // truncates, so 999999999 ns becomes .999.
  if (nanos) {
    if (fraction != 0) {
      std::snprintf(text, sizeof text, ".%09lld", fraction);
      std::string digits(text);
      // Trailing zeros are cut: ".120000000" becomes ".12". The fraction is non-zero here, so a
      // non-zero digit always remains.
      digits.erase(digits.find_last_not_of('0') + 1);
      out += digits;
    }
  } else {
    std::snprintf(text, sizeof text, ".%03lld", fraction / 1000000);
    out += text;
  }

  // The offset is printed in whole minutes. Leftover seconds of the offset do not appear in the
  // text, though they still shift the local fields above.
  const long long offset = time.offset.count();
  if (offset == 0) {
    out += 'Z';
  } else {
    // Example: an offset of -19800 s gives 330 minutes, printed as -05:30.
    const long long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    out += text;
  }
  return out;
}

// Reads exactly `count` decimal digits at `pos`.
bool Digits(std::string_view text, size_t& pos, size_t count, int& value) {
  // The bound is checked first, so a short text fails instead of reading past the end. pos
  // advances only on success.
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

Timestamp InLocalZone(Timestamp::Instant instant) {
  // Our own zone reading rather than localtime_r: the device's time_t ends in
  // 2038, the logbook does not.
  return Timestamp{instant, platform::zone::LocalOffset(floor<seconds>(instant))};
}

// The system clock is cast to nanoseconds to match Timestamp::Instant, whatever its own tick.
Timestamp Now() {
  return InLocalZone(std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()));
}

std::string FormatMillis(const Timestamp& time) { return Format(time, false); }

std::string FormatNanos(const Timestamp& time) { return Format(time, true); }

// Accepts only YYYY-MM-DDThh:mm:ss, an optional fraction, and a required Z or ±hh:mm. A lowercase
// t or z, a space separator, second 60 and trailing text are all rejected.
platform::error::Result<Timestamp> ParseRfc3339(std::string_view text) {
  const auto invalid = [&] {
    return Error::New("parsing time \"" + std::string(text) + "\": not an RFC 3339 date-time");
  };
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!Digits(text, pos, 4, year) || !Expect(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, day) || !Expect(text, pos, 'T') ||
      !Digits(text, pos, 2, hour) || !Expect(text, pos, ':') || !Digits(text, pos, 2, minute) ||
      !Expect(text, pos, ':') || !Digits(text, pos, 2, second)) {
    return invalid();
  }
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // date.ok() rejects month 0 or 13 and days past the end of the month, such as 2021-02-29.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return invalid();

  long long fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A tenth fraction digit is rejected rather than rounded, which keeps the fraction within
      // nanoseconds.
      if (digits == 9) return invalid();
      fraction = fraction * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return invalid();
    // Scales to nanoseconds: ".12" is read as 12 with two digits and becomes 120000000.
    for (; digits < 9; ++digits) fraction *= 10;
  }

  seconds offset{0};
  if (Expect(text, pos, 'Z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool west = text[pos] == '-';
    ++pos;
    int offset_hours, offset_minutes;
    if (!Digits(text, pos, 2, offset_hours) || !Expect(text, pos, ':') ||
        !Digits(text, pos, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
      return invalid();
    }
    // Example: "-05:30" gives 19800 s, negated to -19800 because a minus sign means west of UTC.
    offset = seconds{(offset_hours * 60 + offset_minutes) * 60};
    if (west) offset = -offset;
  } else {
    return invalid();
  }
  if (pos != text.size()) return invalid();

  const auto local = sys_days{date} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
                     seconds{second} + nanoseconds{fraction};
  // The parsed fields are local time, so subtracting the offset gives the instant. 14:05+01:00
  // becomes 13:05 UTC, with the offset kept as 3600 s.
  return Timestamp{local - offset, offset};
}

}  // namespace orvane::control::models
