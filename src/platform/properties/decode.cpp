/*
 * Converts property texts into integers, booleans and durations, and each error quotes the value.
 * ParseInt32 wraps from_chars so that it also accepts a leading plus sign, and
 * ParseNonNegativeInt32 adds a check on the sign. ParseDuration adds up number-and-unit pieces in
 * nanoseconds and checks every step for 64-bit overflow.
 */
#include "platform/properties/decode.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace orvane::platform::properties {
namespace {

using error::Error;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Nanoseconds per unit, or 0 for an unknown unit.
std::int64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return 0;
}

}  // namespace

error::Result<std::int32_t> ParseInt32(std::string_view text) {
  // from_chars takes a leading '-' but no '+'.
  std::string_view digits = text;
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  // An empty text, a bare "+" and "+-5" are refused here; "-5" goes on to from_chars.
  if (digits.empty() || (plus && digits.front() == '-')) {
    return Error::New("invalid integer " + Quoted(text));
  }
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  // An out-of-range value is reported apart from malformed text, so "2147483648" is out of range
  // rather than invalid.
  if (ec == std::errc::result_out_of_range) {
    return Error::New("integer out of range " + Quoted(text));
  }
  // Characters after the number, as in "12a", make the whole text invalid rather than giving 12.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return Error::New("invalid integer " + Quoted(text));
  }
  return value;
}

error::Result<std::int32_t> ParseNonNegativeInt32(std::string_view text) {
  auto value = ParseInt32(text);
  // A parse error passes through unchanged; only a value that parsed and is negative becomes an
  // error.
  if (value && *value < 0) return Error::New("negative integer " + Quoted(text));
  return value;
}

bool ParseBool(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

error::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  // Only the bare "0" may leave out a unit; "0s" goes through the loop like any other text.
  if (text == "0") return std::chrono::nanoseconds(0);
  auto invalid = [&](std::string_view why) {
    return Error::New(std::string(why) + " in duration " + Quoted(text));
  };
  if (text.empty()) return invalid("no number");
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t total = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // Whole part, then fraction digits kept as far as they fit.
    std::int64_t whole = 0;
    bool digits = false;
    while (pos < text.size() && IsDigit(text[pos])) {
      // Checks before multiplying that whole*10 plus the digit still fits in int64.
      if (whole > (kMax - (text[pos] - '0')) / 10) return invalid("overflow");
      whole = whole * 10 + (text[pos++] - '0');
      digits = true;
    }
    double fraction = 0;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      double scale = 1;
      while (pos < text.size() && IsDigit(text[pos])) {
        scale /= 10;
        fraction += (text[pos++] - '0') * scale;
        digits = true;
      }
    }
    // A piece needs at least one digit before or after the dot, so a lone "." fails, and so does a
    // unit with no number.
    if (!digits) return invalid("invalid number");
    size_t unitStart = pos;
    while (pos < text.size() && !IsDigit(text[pos]) && text[pos] != '.') ++pos;
    if (unitStart == pos) return invalid("missing unit");
    // The unit runs until the next digit or dot, so "1m30s" splits into "m" and then "s". "1min"
    // reads the unit "min", which is unknown.
    std::int64_t unit = UnitNanos(text.substr(unitStart, pos - unitStart));
    if (unit == 0) return invalid("unknown unit");
    std::int64_t part = 0;
    // The whole part times the unit is checked on its own, so "9223372037s" overflows here even
    // though it has no fraction.
    if (__builtin_mul_overflow(whole, unit, &part)) return invalid("overflow");
    // The fraction's nanoseconds are rounded to the nearest value. For "1.5h", 0.5 ×
    // 3,600,000,000,000 adds 1,800,000,000,000 to the 3,600,000,000,000 of the whole part.
    auto extra = static_cast<std::int64_t>(std::llround(fraction * static_cast<double>(unit)));
    if (__builtin_add_overflow(part, extra, &part) || __builtin_add_overflow(total, part, &total)) {
      return invalid("overflow");
    }
  }
  return std::chrono::nanoseconds(total);
}

}  // namespace orvane::platform::properties
