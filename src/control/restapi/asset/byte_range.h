// The Range header of a GET: "bytes=" and a list of first-last, first- or
// -suffix ranges.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::control::restapi::asset {

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

struct RangeRequest {
  enum class Outcome {
    kWhole,      // serve the whole file with 200
    kRanges,     // serve `ranges` with 206
    kNoOverlap,  // 416: no range touches the file
    kInvalid,    // 416: the header does not parse (negative or overflowing positions too)
  };
  Outcome outcome = Outcome::kWhole;
  std::vector<ByteRange> ranges;
};

// More ranges than this in one request are answered with the whole file:
// each range of a compressed file may cost inflating it from the start, so an
// unbounded list would let one request make the service inflate a file any
// number of times.
inline constexpr std::size_t kMaxRanges = 5;

// Ranges that add up to more than the file are answered with the whole file,
// as are lists longer than kMaxRanges.
RangeRequest ParseRange(std::string_view header, std::int64_t size);

}  // namespace orvane::control::restapi::asset
