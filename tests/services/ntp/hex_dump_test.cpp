#include "services/ntp/hex_dump.h"

#include <gtest/gtest.h>

namespace orvane::services::ntp {
namespace {

TEST(HexDump, OneLinePerSixteenBytesWithOffsetHexAndCharacters) {
  EXPECT_EQ(HexDump(""), "");
  EXPECT_EQ(HexDump("abcd"),
            "00000000  61 62 63 64                                       |abcd|\n");
  EXPECT_EQ(HexDump(std::string("0123456789abcdef\x01\xff", 18)),
            "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
            "00000010  01 ff                                             |..|\n");
}

}  // namespace
}  // namespace orvane::services::ntp
