/*
 * Works out the UTC offset of the local time zone that TZ names. A compiled TZif file, found by
 * path, under TZDIR or /usr/share/zoneinfo, or at /etc/localtime when TZ is unset, becomes sorted
 * transition instants, a type index for each transition and an offset for each type. For version 2
 * and later files, it also gives the POSIX rule from the footer, used after the last transition.
 * When no file parses, TZ itself is parsed as a POSIX rule, and failing that the zone is UTC.
 * Local caches the zone under a mutex and loads it again whenever TZ changes.
 */
#include "platform/zone/zone.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

namespace orvane::platform::zone {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// Zone files are a few kilobytes; anything far larger is no zone file.
constexpr std::size_t kMaxFileSize = 1 << 20;

// --- POSIX TZ rules ---------------------------------------------------------

class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Tells whether an explicit summer offset follows the second name; a ',' or the end means there
  // is none.
  bool NextIsOffset() const {
    return pos_ < text_.size() &&
           (text_[pos_] == '+' || text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9'));
  }

  // A zone abbreviation: three or more letters, or anything but '>' in <>.
  bool Name() {
    // The quoted form needs at least three characters between the brackets. "<+0330>" names
    // "+0330", and pos_ ends just after '>'.
    if (Take('<')) {
      std::size_t close = text_.find('>', pos_);
      if (close == std::string_view::npos || close - pos_ < 3) return false;
      pos_ = close + 1;
      return true;
    }
    std::size_t start = pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    // An unquoted name stops at the first non-letter: in "EST5EDT" it is "EST", and pos_ stops at
    // '5'.
    return pos_ - start >= 3;
  }

  // [+-]hh[:mm[:ss]] with hours up to `max_hours`, as signed seconds.
  bool Time(int max_hours, seconds& value) {
    bool negative = Take('-');
    if (!negative) Take('+');
    int hours = 0, minutes = 0, secs = 0;
    if (!Number(0, max_hours, hours)) return false;
    if (Take(':')) {
      if (!Number(0, 59, minutes)) return false;
      if (Take(':') && !Number(0, 59, secs)) return false;
    }
    // Example: "-3:30" gives (3*60+30)*60 = 12600 seconds, negated to -12600.
    value = seconds{(hours * 60 + minutes) * 60 + secs};
    if (negative) value = -value;
    return true;
  }

  bool Change(Rule::Change& change) {
    using Kind = Rule::Change::Kind;
    if (Take('J')) {
      change.kind = Kind::kJulianNoLeap;
      // Jn counts 1 to 365 and never counts February 29; plain n, below, counts 0 to 365, February
      // 29 included.
      if (!Number(1, 365, change.day)) return false;
    } else if (Take('M')) {
      change.kind = Kind::kMonthWeekDay;
      if (!Number(1, 12, change.month) || !Take('.') || !Number(1, 5, change.week) || !Take('.') ||
          !Number(0, 6, change.weekday)) {
        return false;
      }
    } else {
      change.kind = Kind::kJulian;
      if (!Number(0, 365, change.day)) return false;
    }
    // Zone files of version 3 allow times from -167 to 167 hours.
    return !Take('/') || Time(167, change.time);
  }

 private:
  bool Number(int low, int high, int& value) {
    std::size_t start = pos_;
    value = 0;
    // At most four digits are taken, so value stays below 10000 and cannot overflow. In "12345" it
    // reads 1234 and leaves '5' to the caller.
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && pos_ - start < 4) {
      value = value * 10 + (text_[pos_++] - '0');
    }
    // At least one digit is required, and the value must lie in [low, high].
    return pos_ > start && value >= low && value <= high;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The local time (as seconds from the local epoch) at which `change` happens
// in `year`.
sys_seconds LocalChange(const Rule::Change& change, std::chrono::year year) {
  using Kind = Rule::Change::Kind;
  using namespace std::chrono;
  sys_days day;
  switch (change.kind) {
    case Kind::kJulianNoLeap:
      day = sys_days{year / January / 1} + days{change.day - 1};
      // In a leap year, day 60 and later move on by one so that February 29 is skipped. J60 gives
      // January 1 + 59 = February 29, and then March 1.
      if (year.is_leap() && change.day >= 60) day += days{1};
      break;
    case Kind::kJulian:
      day = sys_days{year / January / 1} + days{change.day};
      break;
    case Kind::kMonthWeekDay: {
      const month m{static_cast<unsigned>(change.month)};
      const weekday wd{static_cast<unsigned>(change.weekday)};
      // Week 5 means the last such weekday of the month, and weeks 1 to 4 the nth. Weekday 0 is
      // Sunday for both POSIX and std::chrono.
      day = change.week == 5 ? sys_days{year / m / wd[last]}
                             : sys_days{year / m / wd[static_cast<unsigned>(change.week)]};
      break;
    }
  }
  // The time may be negative or up to 167 hours, so the change can fall on another day.
  return day + change.time;
}

// --- compiled zone files (TZif) -----------------------------------------------

class FileReader {
 public:
  explicit FileReader(std::string_view data) : data_(data) {}

  bool Skip(std::size_t n) {
    // pos_ never exceeds the size, so this subtraction cannot wrap.
    if (data_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  bool Bytes(std::size_t n, std::string_view& out) {
    if (data_.size() - pos_ < n) return false;
    out = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  // Big-endian signed integer of `width` bytes (4 or 8).
  bool Signed(std::size_t width, std::int64_t& value) {
    std::string_view bytes;
    if (!Bytes(width, bytes)) return false;
    std::uint64_t raw = 0;
    for (char c : bytes) raw = raw << 8 | static_cast<unsigned char>(c);
    if (width == 4) {
      // A 4-byte value is sign-extended through int32_t.
      value = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    } else {
      value = static_cast<std::int64_t>(raw);
    }
    return true;
  }
  std::string_view Rest() const { return data_.substr(pos_); }
  std::uint64_t Remaining() const { return data_.size() - pos_; }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

struct Header {
  char version = 0;
  std::int64_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;

  bool Read(FileReader& in) {
    std::string_view magic, version_byte;
    // The magic, one version byte, then 15 reserved bytes.
    if (!in.Bytes(4, magic) || magic != "TZif" || !in.Bytes(1, version_byte) || !in.Skip(15)) {
      return false;
    }
    version = version_byte[0];
    // The six counts in the order the file stores them; a negative count is refused.
    for (std::int64_t* count : {&isutcnt, &isstdcnt, &leapcnt, &timecnt, &typecnt, &charcnt}) {
      if (!in.Signed(4, *count) || *count < 0) return false;
    }
    // At least one type, since OffsetAt falls back to offsets_.front(), and at most 256, since
    // each index is one byte.
    return typecnt >= 1 && typecnt <= 256;
  }
  // In 64 bits: the counts come from the file, and on the device size_t has
  // 32 bits.
  std::uint64_t DataSize(std::uint64_t time_width) const {
    // Each transition has a time and a one-byte index, and each type has a 4-byte offset and two
    // 1-byte fields. Version 1 with timecnt 100, typecnt 5 and charcnt 20 gives 100*5 + 5*6 + 20 =
    // 550 bytes.
    return static_cast<std::uint64_t>(timecnt) * (time_width + 1) +
           static_cast<std::uint64_t>(typecnt) * 6 + static_cast<std::uint64_t>(charcnt) +
           static_cast<std::uint64_t>(leapcnt) * (time_width + 4) +
           static_cast<std::uint64_t>(isstdcnt) + static_cast<std::uint64_t>(isutcnt);
  }
};

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content;
  char buffer[4096];
  // A short last chunk makes read fail but still sets gcount, so it is appended; the loop ends
  // when nothing more comes.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
    // A file over kMaxFileSize counts as unreadable, and FromTz then tries TZ as a rule.
    if (content.size() > kMaxFileSize) return std::nullopt;
  }
  return content;
}

}  // namespace

std::optional<Rule> Rule::Parse(std::string_view text) {
  RuleReader in(text);
  Rule rule;
  // The standard name and offset are required. "EST5EDT" gives 5 hours, stored negated as -18000
  // seconds.
  if (!in.Name() || !in.Time(24, rule.standard)) return std::nullopt;
  rule.standard = -rule.standard;  // POSIX counts west of UTC
  // With no summer part, summer stays empty, and OffsetAt always gives the standard offset.
  if (in.AtEnd()) return rule;
  if (!in.Name()) return std::nullopt;
  // Without an explicit summer offset, summer is one hour ahead of standard.
  seconds summer = rule.standard + std::chrono::hours{1};
  if (in.NextIsOffset()) {
    if (!in.Time(24, summer)) return std::nullopt;
    summer = -summer;
  }
  rule.summer = summer;
  if (in.AtEnd()) {
    // The C library's default when the rule names no change dates.
    rule.start = {.month = 3, .week = 2, .weekday = 0};
    rule.end = {.month = 11, .week = 1, .weekday = 0};
    return rule;
  }
  // Exactly two change dates, with nothing after them.
  if (!in.Take(',') || !in.Change(rule.start) || !in.Take(',') || !in.Change(rule.end) ||
      !in.AtEnd()) {
    return std::nullopt;
  }
  return rule;
}

seconds Rule::OffsetAt(sys_seconds instant) const {
  if (!summer) return standard;
  // The year is taken in local standard time, so an instant just before midnight UTC on December
  // 31 east of UTC already uses the next year's changes.
  const std::chrono::year year =
      std::chrono::year_month_day{floor<days>(instant + standard)}.year();
  // The start is given in local standard time and the end in local summer time, so each goes back
  // to UTC with the offset in force just before it.
  const sys_seconds start_at = LocalChange(start, year) - standard;
  const sys_seconds end_at = LocalChange(end, year) - *summer;
  // When the end comes earlier in the year than the start (end in April, start in October), summer
  // is everything outside [end_at, start_at).
  const bool in_summer = start_at < end_at ? start_at <= instant && instant < end_at
                                           : !(end_at <= instant && instant < start_at);
  return in_summer ? *summer : standard;
}

std::optional<Zone> Zone::FromFileContent(std::string_view content) {
  FileReader in(content);
  Header header;
  // The version 1 header and its data must fit before anything else is read.
  if (!header.Read(in) || header.DataSize(4) > in.Remaining()) return std::nullopt;
  std::size_t time_width = 4;
  if (header.version >= '2') {
    // The second block repeats the data with 64-bit times: the one to use.
    if (!in.Skip(static_cast<std::size_t>(header.DataSize(4))) || !header.Read(in)) {
      return std::nullopt;
    }
    time_width = 8;
  }
  // Counts that promise more than the file holds are refused before anything
  // is allocated for them.
  if (header.DataSize(time_width) > in.Remaining()) return std::nullopt;

  Zone zone;
  zone.transitions_.resize(static_cast<std::size_t>(header.timecnt));
  for (std::int64_t& at : zone.transitions_) {
    if (!in.Signed(time_width, at)) return std::nullopt;
  }
  // Unsorted times are refused, since OffsetAt searches them with upper_bound.
  if (!std::is_sorted(zone.transitions_.begin(), zone.transitions_.end())) return std::nullopt;
  std::string_view indices;
  if (!in.Bytes(static_cast<std::size_t>(header.timecnt), indices)) return std::nullopt;
  for (char c : indices) {
    auto index = static_cast<std::uint8_t>(c);
    // Each index is checked against typecnt, so OffsetAt's lookup in offsets_ stays in range.
    if (index >= header.typecnt) return std::nullopt;
    zone.types_.push_back(index);
  }
  for (std::int64_t i = 0; i < header.typecnt; ++i) {
    std::int64_t offset = 0;
    // The two skipped bytes of each type are the two 1-byte fields after its offset.
    if (!in.Signed(4, offset) || !in.Skip(2)) return std::nullopt;
    zone.offsets_.push_back(seconds{offset});
  }
  // Abbreviations, leap records and the indicators are not used, only stepped over.
  if (!in.Skip(static_cast<std::size_t>(header.charcnt + header.leapcnt * (time_width + 4) +
                                        header.isstdcnt + header.isutcnt))) {
    return std::nullopt;
  }
  if (time_width == 8) {
    // The footer: the rule for instants after the last transition.
    std::string_view rest = in.Rest();
    if (rest.size() >= 2 && rest[0] == '\n') {
      std::size_t close = rest.find('\n', 1);
      // The footer sits between two newlines. An empty or unparseable footer leaves rule_ empty,
      // and the last transition's type then holds for all later instants.
      if (close != std::string_view::npos && close > 1) {
        zone.rule_ = Rule::Parse(rest.substr(1, close - 1));
      }
    }
  }
  return zone;
}

std::shared_ptr<const Zone> Zone::FromTz(const char* tz) {
  const auto utc = [] { return std::shared_ptr<const Zone>(new Zone()); };
  // TZ unset means /etc/localtime, and TZ set but empty means UTC.
  std::string name = tz == nullptr ? "/etc/localtime" : tz;
  if (tz != nullptr && name.empty()) return utc();
  // A leading ':' is dropped, and ":" alone also means UTC.
  if (name.front() == ':') name.erase(0, 1);
  if (name.empty()) return utc();

  std::string path = name;
  if (name.front() != '/') {
    const char* dir = std::getenv("TZDIR");
    // A relative name is looked up under TZDIR when set and non-empty, else /usr/share/zoneinfo:
    // "Europe/Paris" becomes "/usr/share/zoneinfo/Europe/Paris".
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") + "/" + name;
  }
  if (std::optional<std::string> content = ReadSmallFile(path)) {
    if (std::optional<Zone> zone = FromFileContent(*content)) {
      return std::make_shared<const Zone>(std::move(*zone));
    }
  }
  auto zone = utc();
  // No file parsed, so the name itself may be a POSIX rule such as "EST5EDT"; otherwise the zone
  // stays empty, which OffsetAt turns into 0.
  if (std::optional<Rule> rule = Rule::Parse(name)) {
    auto ruled = std::shared_ptr<Zone>(new Zone());
    ruled->rule_ = *rule;
    zone = std::move(ruled);
  }
  return zone;
}

std::shared_ptr<const Zone> Zone::Local() {
  static std::mutex mutex;
  static std::optional<std::string> loaded_tz;
  static std::shared_ptr<const Zone> loaded;
  std::lock_guard lock(mutex);
  const char* tz = std::getenv("TZ");
  // The cache holds when TZ is still unset or still the same text, and any other value loads the
  // zone again. Callers keep the zone they got alive through their shared_ptr after a reload.
  const bool same = loaded && (tz == nullptr ? !loaded_tz : loaded_tz && *loaded_tz == tz);
  if (!same) {
    loaded = FromTz(tz);
    loaded_tz = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
  }
  return loaded;
}

seconds Zone::OffsetAt(sys_seconds instant) const {
  const std::int64_t at = instant.time_since_epoch().count();
  // At or after the last transition, or with none, the rule decides when there is one. Without a
  // rule, a zone that has transitions falls through to the last one's type.
  if (transitions_.empty() || at >= transitions_.back()) {
    if (rule_) return rule_->OffsetAt(instant);
    if (transitions_.empty()) return offsets_.empty() ? seconds{0} : offsets_.front();
  }
  auto next = std::upper_bound(transitions_.begin(), transitions_.end(), at);
  // Before the first transition the first local time type applies.
  if (next == transitions_.begin()) return offsets_.front();
  // With transitions {100, 200} and at = 150, upper_bound gives index 1, so the type of transition
  // 0 applies.
  return offsets_[types_[static_cast<std::size_t>(std::distance(transitions_.begin(), next) - 1)]];
}

// Each call goes through Local, which takes the mutex and reads TZ.
seconds LocalOffset(sys_seconds instant) { return Zone::Local()->OffsetAt(instant); }

}  // namespace orvane::platform::zone
