// The send window's grant without waiting: it grants what a Decrement would
// grant at once, and where a Decrement would wait (or fail) it takes nothing,
// so that the Decrement that follows sees the window as it was.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "connector/multiplex/window_manager.h"

namespace orvane::connector::multiplex {
namespace {

struct GrantCase {
  const char* name;
  std::uint32_t initial;
  std::size_t takenBefore;  // granted by an earlier TryDecrement
  std::size_t want;
  std::size_t granted;
};

TEST(SendWindowTest, TryDecrementGrantsOnlyWhatNeedsNoWait) {
  const GrantCase cases[] = {
      {"all of a request the window holds", 65535, 0, 32767, 32767},
      {"what is left when it is a quarter of the window or more", 65535, 40000, 32767, 25535},
      {"nothing when less than a quarter is left", 65535, 60000, 32767, 0},
      {"a small request below the quarter that the window holds", 65535, 60000, 100, 100},
      {"nothing of an empty window", 65535, 65535, 1, 0},
      {"nothing for nothing", 65535, 0, 0, 0},
  };
  for (const GrantCase& c : cases) {
    boost::asio::io_context io;
    SendWindow window(io.get_executor(), c.initial);
    if (c.takenBefore > 0) {
      ASSERT_EQ(window.TryDecrement(c.takenBefore), c.takenBefore) << c.name;
    }
    EXPECT_EQ(window.TryDecrement(c.want), c.granted) << c.name;
    // What is left: all of it, once more, unless the grant above took it.
    const std::size_t left = c.initial - c.takenBefore - c.granted;
    EXPECT_EQ(window.TryDecrement(left), left) << c.name;
  }
}

TEST(SendWindowTest, TryDecrementGrantsNothingOnceFailed) {
  boost::asio::io_context io;
  SendWindow window(io.get_executor(), 65535);
  window.SetError(MuxError::New(1, "closed"));
  EXPECT_EQ(window.TryDecrement(100), 0u);
}

}  // namespace
}  // namespace orvane::connector::multiplex
