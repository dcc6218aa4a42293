/*
 * Tests the error type. Is compares identity through the chain of causes, not text, and copies
 * share that identity. A default Error is empty and false, and Result<int> holds either a value or
 * an Error.
 */
#include "platform/error/error.h"

#include <gtest/gtest.h>

namespace orvane::platform::error {
namespace {

TEST(Error, IdentityNotTextDecidesIs) {
  const Error sentinel = Error::New("not found");
  const Error lookalike = Error::New("not found");
  const Error copy = sentinel;

  EXPECT_TRUE(copy.Is(sentinel));
  EXPECT_FALSE(lookalike.Is(sentinel));
  EXPECT_EQ(lookalike.Text(), sentinel.Text());
}

TEST(Error, WrapKeepsTheChain) {
  const Error root = Error::New("conflict");
  const Error outer = Error::Wrap("saving: conflict", Error::Wrap("inner", root));

  EXPECT_TRUE(outer.Is(root));
  EXPECT_EQ(outer.Text(), "saving: conflict");
  EXPECT_EQ(outer.Cause().Text(), "inner");
  // Is looks only down the chain of causes, never up to an error that wraps this one.
  EXPECT_FALSE(root.Is(outer));
}

TEST(Error, EmptyMeansSuccess) {
  const Error ok;
  EXPECT_FALSE(ok);
  EXPECT_TRUE(ok.Is(Error()));
  EXPECT_FALSE(Error::New("x").Is(Error()));
  EXPECT_EQ(ok.Text(), "");

  Result<int> good = 3;
  Result<int> bad = Error::New("bad");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "bad");
}

}  // namespace
}  // namespace orvane::platform::error
