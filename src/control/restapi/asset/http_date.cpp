/*
 * Formats a sys_seconds instant as an HTTP date and parses the three date forms back. Each parse
 * is one chain of Scanner steps over a fresh cursor. Every Scanner method consumes the text it
 * matched or returns false, so a chain stops at the first mismatch and the next form starts again
 * from the beginning. The parsed fields go through Compose, which rejects impossible calendar
 * dates and clock values before it builds the instant.
 */
#include "control/restapi/asset/http_date.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace orvane::control::restapi::asset {

namespace {

using namespace std::chrono;

// Indexed by weekday::c_encoding(), where Sunday is 0.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
// Index 0 is January, so Month adds 1 when parsing and FormatHttpDate subtracts 1 when formatting.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the text: each step consumes what it reads or fails.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool Literal(std::string_view expected) {
    // A text shorter than expected yields a shorter substr, which compares unequal, so nothing is
    // consumed.
    if (text_.substr(0, expected.size()) != expected) {
      return false;
    }
    text_.remove_prefix(expected.size());
    return true;
  }

  // Exactly `digits` decimal digits (a leading blank counts as a digit slot
  // when `blank_padded`, as in asctime's day of month).
  bool Number(int digits, int& value, bool blank_padded = false) {
    // A field that does not fit fails here, before substr, so a slot never reaches past the end.
    if (text_.size() < static_cast<std::size_t>(digits)) {
      return false;
    }
    std::string_view field = text_.substr(0, digits);
    // With blank padding, " 2" becomes "2" for the digit check, but the whole two-character slot
    // is still consumed below.
    if (blank_padded && field.front() == ' ') {
      field.remove_prefix(1);
    }
    // from_chars accepts a leading minus for int, so this loop is what rejects a field such as
    // "-1".
    for (char c : field) {
      if (c < '0' || c > '9') {
        return false;
      }
    }
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size()) {
      return false;
    }
    text_.remove_prefix(digits);
    return true;
  }

  bool Month(int& month) {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      // Literal consumes only on a match, so a failed month name leaves the cursor in place for
      // the next try.
      if (Literal(kMonths[i])) {
        month = static_cast<int>(i) + 1;
        return true;
      }
    }
    return false;
  }

  bool SkipWord() {
    // Skips a weekday name of any length, up to the first comma or blank; the name is not checked
    // against kWeekdays.
    std::size_t end = text_.find_first_of(", ");
    // Fails on an empty word (the text starts with a separator) and on a text with no separator at
    // all.
    if (end == 0 || end == std::string_view::npos) {
      return false;
    }
    text_.remove_prefix(end);
    return true;
  }

  bool Clock(int& hour, int& minute, int& second) {
    return Number(2, hour) && Literal(":") && Number(2, minute) && Literal(":") &&
           Number(2, second);
  }

  bool AtEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

std::optional<sys_seconds> Compose(int y, int mo, int d, int h, int mi, int s) {
  year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // date.ok() rejects cases such as 31 February or month 0. A seconds value of 60 is let through
  // for a leap second and rolls into the next minute, so 23:59:60 becomes 00:00:00 of the next
  // day.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) {
    return std::nullopt;
  }
  return sys_days(date) + hours(h) + minutes(mi) + seconds(s);
}

}  // namespace

std::string FormatHttpDate(sys_seconds time) {
  // floor rounds toward negative infinity, so an instant before 1970 still gets a non-negative
  // time of day.
  sys_days day_point = floor<days>(time);
  year_month_day date(day_point);
  hh_mm_ss clock(time - day_point);
  weekday wd(day_point);
  // The form takes 29 characters, which leaves room for a wider year.
  char text[40];
  std::snprintf(
      text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kWeekdays[wd.c_encoding()].data(),
      static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1].data(),
      static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
      static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<sys_seconds> ParseHttpDate(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  {
    Scanner in(text);  // Mon, 02 Jan 2006 15:04:05 GMT
    if (in.SkipWord() && in.Literal(", ") && in.Number(2, d) && in.Literal(" ") && in.Month(mo) &&
        in.Literal(" ") && in.Number(4, y) && in.Literal(" ") && in.Clock(h, mi, s) &&
        in.Literal(" GMT") && in.AtEnd()) {
      return Compose(y, mo, d, h, mi, s);
    }
  }
  {
    Scanner in(text);  // Monday, 02-Jan-06 15:04:05 GMT
    if (in.SkipWord() && in.Literal(", ") && in.Number(2, d) && in.Literal("-") && in.Month(mo) &&
        in.Literal("-") && in.Number(2, y) && in.Literal(" ") && in.Clock(h, mi, s) &&
        in.Literal(" GMT") && in.AtEnd()) {
      // Two-digit years are split at 70: 69 becomes 2069 and 70 becomes 1970.
      return Compose(y < 70 ? 2000 + y : 1900 + y, mo, d, h, mi, s);
    }
  }
  {
    Scanner in(text);  // Mon Jan  2 15:04:05 2006
    // After the single blank, day 2 arrives as " 2", and Number(2, d, true) reads both characters.
    if (in.SkipWord() && in.Literal(" ") && in.Month(mo) && in.Literal(" ") &&
        in.Number(2, d, true) && in.Literal(" ") && in.Clock(h, mi, s) && in.Literal(" ") &&
        in.Number(4, y) && in.AtEnd()) {
      return Compose(y, mo, d, h, mi, s);
    }
  }
  return std::nullopt;
}

}  // namespace orvane::control::restapi::asset
