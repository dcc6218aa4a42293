#include "connector/pieces.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace orvane::connector {
namespace {

using namespace std::chrono_literals;

// Large pieces while few are out, small ones once the large ones out serve
// kLargeBudget, and never more than a copy's destination takes; a piece given
// back serves the next copy, and the store lets go of what it kept once the
// relays are quiet.
TEST(PiecesTest, ShrinkWhileManyAreOutAndGoAfterQuiet) {
  ASSERT_EQ(CountPieces().out, 0u);
  std::vector<Piece> busy;
  for (std::size_t i = 0; i < kLargeBudget / kStreamPiece + 1; ++i) {
    busy.push_back(TakePiece(kStreamPiece));
    EXPECT_EQ(busy.back().size(), kStreamPiece);
  }
  EXPECT_EQ(TakePiece(kStreamPiece).size(), kSmallPiece);
  busy.clear();
  for (std::size_t i = 0; i < kLargeBudget / kCopyPiece; ++i) {
    busy.push_back(TakePiece(kCopyPiece));
    EXPECT_EQ(busy.back().size(), kCopyPiece);
  }
  Piece small = TakePiece(kCopyPiece);
  EXPECT_EQ(small.size(), kSmallPiece);
  EXPECT_EQ(TakePiece(1000).size(), 1000u);
  EXPECT_EQ(CountPieces().out, kLargeBudget / kCopyPiece + 1);

  char* reused = busy.back().data();
  busy.pop_back();
  Piece again = TakePiece(kCopyPiece);
  EXPECT_EQ(again.size(), kCopyPiece);
  EXPECT_EQ(again.data(), reused);
  EXPECT_EQ(TakePiece(kStreamPiece).size(), kSmallPiece) << "once all large ones are out";

  busy.clear();
  small = Piece();
  again = Piece();
  EXPECT_EQ(CountPieces().out, 0u);
  for (int i = 0; i < 100 && CountPieces().kept > 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(CountPieces().kept, 0u);
}

// Copies into 64 multiplex streams take half a window each: all of their
// pieces come back into the store and serve the next round of takes, rather
// than being freed and allocated afresh.
TEST(PiecesTest, EveryLargePieceOfABusyRoundServesTheNext) {
  std::vector<Piece> busy;
  std::set<const char*> given;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < kLargeBudget / kStreamPiece; ++i) {
      busy.push_back(TakePiece(kStreamPiece));
      ASSERT_EQ(busy.back().size(), kStreamPiece);
      if (round == 1) {
        EXPECT_TRUE(given.count(busy.back().data())) << "piece " << i << " is new";
      }
    }
    for (const Piece& piece : busy) given.insert(piece.data());
    busy.clear();
    EXPECT_GE(CountPieces().kept, kLargeBudget / kStreamPiece);
  }
}

}  // namespace
}  // namespace orvane::connector
