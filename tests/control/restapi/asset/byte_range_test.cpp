/*
 * Checks ParseRange against a file size for empty files, for ranges lying past the end beside
 * valid ones, and at the signed 64-bit limit on positions.
 */
#include "control/restapi/asset/byte_range.h"

#include <gtest/gtest.h>

namespace orvane::control::restapi::asset {
namespace {

using Outcome = RangeRequest::Outcome;

// With no header even a zero-byte file is sent whole, but any byte range has nothing to overlap.
TEST(ByteRangeTest, EmptyFilesHaveNoSatisfiableRange) {
  EXPECT_EQ(ParseRange("bytes=0-", 0).outcome, Outcome::kNoOverlap);
  EXPECT_EQ(ParseRange("bytes=-1", 0).outcome, Outcome::kNoOverlap);
  EXPECT_EQ(ParseRange("", 0).outcome, Outcome::kWhole);
}

TEST(ByteRangeTest, RangesPastTheEndAreDroppedWhileOthersRemain) {
  RangeRequest request = ParseRange("bytes=50-60,0-1", 10);
  ASSERT_EQ(request.outcome, Outcome::kRanges);
  ASSERT_EQ(request.ranges.size(), 1u);
  EXPECT_EQ(request.ranges[0].start, 0);
  EXPECT_EQ(request.ranges[0].length, 2);
}

TEST(ByteRangeTest, TheLargestPositionIsAcceptedAndOneMoreIsInvalid) {
  // This is the largest signed 64-bit value; one more overflows and makes the header invalid.
  EXPECT_EQ(ParseRange("bytes=0-9223372036854775807", 10).outcome, Outcome::kRanges);
  EXPECT_EQ(ParseRange("bytes=0-9223372036854775808", 10).outcome, Outcome::kInvalid);
  // A suffix that long is clipped to the 10-byte file.
  EXPECT_EQ(ParseRange("bytes=-9223372036854775807", 10).ranges.at(0).length, 10);
}

}  // namespace
}  // namespace orvane::control::restapi::asset
