/*
 * Turns a Range header into the byte ranges to serve from a file of `size` bytes. Specs are split
 * at commas and trimmed of blanks and tabs, and each one is clipped to the file or dropped when it
 * starts at or past the end. A spec that does not parse makes the whole header invalid and
 * discards the ranges already read. Empty specs are skipped, so "bytes=" alone yields the whole
 * file.
 */
#include "control/restapi/asset/byte_range.h"

#include <charconv>

namespace orvane::control::restapi::asset {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Only plain decimal digits: no sign, no blanks, nothing past INT64_MAX.
bool ParsePosition(std::string_view text, std::int64_t& value) {
  // from_chars accepts a leading '-' for a signed type, so a first digit is required. A value past
  // INT64_MAX makes ec nonzero.
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

RangeRequest ParseRange(std::string_view header, std::int64_t size) {
  RangeRequest request;
  if (header.empty()) {
    return request;
  }
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) {
    request.outcome = RangeRequest::Outcome::kInvalid;
    return request;
  }
  header.remove_prefix(kPrefix.size());
  bool no_overlap = false;
  std::size_t listed = 0;
  std::size_t pos = 0;
  // The last segment ends at header.size(), which moves pos past the end and stops the loop.
  while (pos <= header.size()) {
    std::size_t comma = header.find(',', pos);
    if (comma == std::string_view::npos) {
      comma = header.size();
    }
    std::string_view spec = Trim(header.substr(pos, comma - pos));
    pos = comma + 1;
    if (spec.empty()) {
      continue;
    }
    if (++listed > kMaxRanges) {
      return RangeRequest{};
    }
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) {
      return RangeRequest{RangeRequest::Outcome::kInvalid, {}};
    }
    std::string_view first = Trim(spec.substr(0, dash));
    std::string_view last = Trim(spec.substr(dash + 1));
    ByteRange range;
    if (first.empty()) {
      std::int64_t suffix = 0;
      if (!ParsePosition(last, suffix)) {
        return RangeRequest{RangeRequest::Outcome::kInvalid, {}};
      }
      // A zero suffix, or any suffix on an empty file, overlaps nothing.
      if (suffix == 0 || size == 0) {
        no_overlap = true;
        continue;
      }
      // With size 1000, "-300" gives start 700 and length 300, and "-5000" gives start 0 and
      // length 1000.
      range.start = suffix > size ? 0 : size - suffix;
      range.length = size - range.start;
    } else {
      if (!ParsePosition(first, range.start)) {
        return RangeRequest{RangeRequest::Outcome::kInvalid, {}};
      }
      if (range.start >= size) {
        no_overlap = true;
        continue;
      }
      if (last.empty()) {
        range.length = size - range.start;
      } else {
        std::int64_t end = 0;
        if (!ParsePosition(last, end) || end < range.start) {
          return RangeRequest{RangeRequest::Outcome::kInvalid, {}};
        }
        // With size 150, "100-199" is clipped to end 149, which gives length 50.
        if (end >= size) {
          end = size - 1;
        }
        range.length = end - range.start + 1;
      }
    }
    request.ranges.push_back(range);
  }
  // A 416 comes only from specs that overlap nothing; if every spec was empty, the whole file is
  // served.
  if (request.ranges.empty()) {
    request.outcome =
        no_overlap ? RangeRequest::Outcome::kNoOverlap : RangeRequest::Outcome::kWhole;
    return request;
  }
  std::int64_t total = 0;
  for (const ByteRange& range : request.ranges) {
    total += range.length;  // each length <= size, at most kMaxRanges of them: no overflow
  }
  // Overlapping ranges can add up to more than the file: "0-99,0-99" on 150 bytes sums to 200, so
  // the whole file is served.
  if (total > size) {
    return RangeRequest{};
  }
  request.outcome = RangeRequest::Outcome::kRanges;
  return request;
}

}  // namespace orvane::control::restapi::asset
