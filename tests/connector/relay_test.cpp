#include "connector/relay.h"

#include <gtest/gtest.h>

#include <limits>

#include "connector/multiplex/memory_stream.h"

namespace orvane::connector {
namespace {

using multiplex::testing::MemoryStream;

// A copy moves pieces no larger than the destination takes (a multiplex
// stream names half its window), else pieces of kCopyPiece; every byte
// arrives in order.
TEST(CopyTest, PiecesSuitTheDestination) {
  struct Case {
    std::size_t maxWrite;
    int writes;
  };
  constexpr std::size_t kBytes = 300000;
  for (Case c :
       {Case{std::numeric_limits<std::size_t>::max(), 3}, Case{32767, 10}, Case{1000, 300}}) {
    SCOPED_TRACE(c.maxWrite);
    boost::asio::io_context io;
    multiplex::testing::Bytes input(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i) input[i] = static_cast<std::uint8_t>(i * 7);
    MemoryStream from(io, input);
    MemoryStream to(io, {}, 1 << 20, c.maxWrite);
    CopyResult result = multiplex::testing::Run(io, Copy(from, to));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(to.Output(), input);
    EXPECT_EQ(to.Writes(), c.writes);
  }
}

}  // namespace
}  // namespace orvane::connector
