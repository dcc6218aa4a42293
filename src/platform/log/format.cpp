/*
 * Turns a log record into one line, either the coloured console form or the key=value file form.
 * Both forms share the level table, the local-time writer and the value writer. Text goes through
 * AppendText, which quotes only when a character would break the key=value split, and each pair
 * value is dispatched by std::visit over the Value variant. Every writer appends to the one string
 * the formatter reserved up front.
 */
#include "platform/log/format.h"

#include <chrono>
#include <cstdio>

#include "platform/zone/zone.h"

namespace orvane::platform::log {
namespace {

struct LevelStyle {
  std::string_view name;
  std::string_view word;
  std::string_view colour;
};

const LevelStyle& StyleOf(Level level) {
  static const LevelStyle kStyles[] = {
      {"crit", "CRIT", "35"}, {"eror", "EROR", "31"}, {"warn", "WARN", "33"},
      {"info", "INFO", "32"}, {"dbug", "DBUG", "36"},
  };
  // The table is indexed by the enum's value, Crit 0 to Debug 4; anything outside that range, such
  // as a cast from 7, falls back to the debug entry.
  auto index = static_cast<int>(level);
  if (index < 0 || index > static_cast<int>(Level::Debug)) index = static_cast<int>(Level::Debug);
  return kStyles[index];
}

enum class TimeStyle {
  kStamp,    // 2020-01-31T14:05:09+0100
  kConsole,  // 01-31|14:05:09
};

// Appends in place: a stamp with its zone is too long for a short string, so
// a temporary would cost an allocation for every record. The calendar work
// is std::chrono's and the zone our own, not localtime_r, whose 32-bit time_t
// on the device ends in 2038.
void AppendLocalTime(std::string& out, Clock::time_point time, TimeStyle style) {
  using namespace std::chrono;
  // Whole seconds only: the sub-second part is dropped, not rounded.
  const sys_seconds instant = floor<seconds>(time);
  const seconds offset = zone::LocalOffset(instant);
  // Adding the zone's offset at that instant makes the day and hh:mm:ss derived below local
  // wall-clock fields.
  const sys_seconds local = instant + offset;
  const sys_days day = floor<days>(local);
  const year_month_day date{day};
  // local - day is the time since local midnight, so the hours stay below 24.
  const hh_mm_ss clock{local - day};
  const auto month = static_cast<unsigned>(date.month());
  const auto mday = static_cast<unsigned>(date.day());
  const auto hour = static_cast<int>(clock.hours().count());
  const auto minute = static_cast<int>(clock.minutes().count());
  const auto second = static_cast<int>(clock.seconds().count());
  char buffer[64];
  int n;
  if (style == TimeStyle::kConsole) {
    n = std::snprintf(buffer, sizeof buffer, "%02u-%02u|%02d:%02d:%02d", month, mday, hour, minute,
                      second);
  } else {
    const long long east = offset.count();
    // The sign is printed apart from the unsigned minutes, so an offset of -12600 s gives 210
    // minutes, written -0330.
    const long long minutes = (east < 0 ? -east : east) / 60;
    n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d%c%02lld%02lld",
                      static_cast<int>(date.year()), month, mday, hour, minute, second,
                      east < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  out.append(buffer, static_cast<std::size_t>(n));
}

bool NeedsQuotes(std::string_view text) {
  for (char c : text) {
    // Bytes up to 0x20 (space and the controls below it), '=' and '"' force quotes; bytes from
    // 0x80 up, as in UTF-8, do not.
    if (static_cast<unsigned char>(c) <= 0x20 || c == '=' || c == '"') return true;
  }
  return false;
}

void AppendText(std::string& out, std::string_view text) {
  if (!NeedsQuotes(text)) {
    // Unquoted text still doubles each backslash, so a\b is written a\\b in both forms.
    for (char c : text) {
      if (c == '\\') out += '\\';
      out += c;
    }
    return;
  }
  // The quoted form escapes backslash, quote, line feed, carriage return and tab, and copies every
  // other character as it is.
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

struct ValueWriter {
  std::string& out;

  void operator()(std::monostate) const { out += "nil"; }
  void operator()(bool v) const { out += v ? "true" : "false"; }
  void operator()(std::int64_t v) const { out += std::to_string(v); }
  void operator()(std::uint64_t v) const { out += std::to_string(v); }
  void operator()(double v) const {
    char buffer[64];
    // %.3f always gives three decimals: 1.5 is written 1.500.
    int n = std::snprintf(buffer, sizeof buffer, "%.3f", v);
    // snprintf returns the length it needed, so n of 64 or more means the text was cut and is
    // formatted again into a buffer one byte longer than n.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else {
      // Only huge magnitudes get here; the exact digits are worth the allocation.
      std::string wide(static_cast<std::size_t>(n) + 1, '\0');
      std::snprintf(wide.data(), wide.size(), "%.3f", v);
      // Drops the slot snprintf needed for the terminator.
      wide.resize(static_cast<std::size_t>(n));
      out += wide;
    }
  }
  void operator()(const std::string& v) const { AppendText(out, v); }
  void operator()(Clock::time_point v) const { AppendLocalTime(out, v, TimeStyle::kStamp); }
  void operator()(const error::Error& v) const {
    // The empty error is success: there is no error to show.
    if (!v) {
      out += "nil";
      return;
    }
    AppendText(out, v.Text());
  }
  // Lazy values are computed before a record reaches an output; one that is
  // still lazy here produced no value.
  void operator()(const Lazy&) const { out += "nil"; }
};

void AppendValue(std::string& out, const Value& value) {
  // std::visit calls the ValueWriter overload for whichever alternative the value holds.
  std::visit(ValueWriter{out}, value.variant());
}

}  // namespace

std::string_view LevelName(Level level) { return StyleOf(level).name; }

Level LevelFromName(std::string_view name) {
  if (name == "crit") return Level::Crit;
  if (name == "error" || name == "eror") return Level::Error;
  if (name == "warn") return Level::Warn;
  if (name == "info") return Level::Info;
  return Level::Debug;
}

std::string FormatConsole(const Record& record) {
  constexpr std::size_t kMessageColumn = 40;
  const LevelStyle& style = StyleOf(record.level);
  std::string out;
  // The reserve covers the escape codes, the time and the padding of a typical line.
  out.reserve(96 + record.message.size());
  out += "\x1b[";
  out += style.colour;
  out += 'm';
  out += style.word;
  out += "\x1b[0m[";
  AppendLocalTime(out, record.time, TimeStyle::kConsole);
  out += "] ";
  // The console line writes the message raw; only FormatLogfmt passes it through AppendText.
  out += record.message;
  out += ' ';
  // Padding applies only when there are pairs: a 10-character message gets its one space plus 30
  // more, so its pairs start 41 characters after the message begins; a message of 40 or more
  // characters gets only the one space.
  if (!record.pairs.empty() && record.message.size() < kMessageColumn) {
    out.append(kMessageColumn - record.message.size(), ' ');
  }
  bool first = true;
  for (const Pair& pair : record.pairs) {
    if (!first) out += ' ';
    first = false;
    out += "\x1b[";
    out += style.colour;
    out += 'm';
    out += pair.key;
    // The reset comes before '=', so only the key takes the level's colour.
    out += "\x1b[0m=";
    AppendValue(out, pair.value);
  }
  out += '\n';
  return out;
}

std::string FormatLogfmt(const Record& record) {
  std::string out;
  out.reserve(64 + record.message.size());
  out += "t=";
  AppendLocalTime(out, record.time, TimeStyle::kStamp);
  out += " lvl=";
  out += StyleOf(record.level).name;
  out += " msg=";
  AppendText(out, record.message);
  for (const Pair& pair : record.pairs) {
    out += ' ';
    // Keys are written as they are, without quoting or escaping, in both forms.
    out += pair.key;
    out += '=';
    AppendValue(out, pair.value);
  }
  out += '\n';
  return out;
}

}  // namespace orvane::platform::log
