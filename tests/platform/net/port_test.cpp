/*
 * Checks ParsePort and CheckPort against a table of texts and integers, for both dial and listen
 * use. Each case expects either a port number or a refusal whose text quotes the input and names
 * the range that applies: 1-65535 for dialing, 0-65535 for listening.
 */
#include "platform/net/port.h"

#include <gtest/gtest.h>

namespace orvane::platform::net {
namespace {

TEST(Port, RangeAndErrorsThatNameTheValue) {
  struct Case {
    std::string text;
    PortUse use;
    int port;           // -1: refused
    std::string error;  // the refusal's text
  };
  // The 20-digit text is too large for any 64-bit integer, yet it is still refused as out of
  // range, not as non-decimal. A leading sign, even '+', makes the text not decimal.
  const std::vector<Case> cases = {
      {"1", PortUse::kDial, 1, ""},
      {"65535", PortUse::kDial, 65535, ""},
      {"0", PortUse::kListen, 0, ""},
      {"00080", PortUse::kDial, 80, ""},
      {"0", PortUse::kDial, -1, "invalid port \"0\": out of range 1-65535"},
      {"65536", PortUse::kListen, -1, "invalid port \"65536\": out of range 0-65535"},
      {"106087", PortUse::kListen, -1, "invalid port \"106087\": out of range 0-65535"},
      {"99999999999999999999", PortUse::kDial, -1,
       "invalid port \"99999999999999999999\": out of range 1-65535"},
      {"", PortUse::kDial, -1, "missing port"},
      {"-1", PortUse::kListen, -1, "invalid port \"-1\": not a decimal number"},
      {"+80", PortUse::kDial, -1, "invalid port \"+80\": not a decimal number"},
      {"8o", PortUse::kDial, -1, "invalid port \"8o\": not a decimal number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto port = ParsePort(c.text, c.use);
    if (c.port >= 0) {
      // Streaming the error text shows the reason when a case that should parse is refused.
      ASSERT_TRUE(port) << port.error().Text();
      EXPECT_EQ(*port, c.port);
    } else {
      ASSERT_FALSE(port);
      EXPECT_EQ(port.error().Text(), c.error);
    }
  }
  // CheckPort takes a value that is already numeric, so -1 is refused for its range, while
  // ParsePort refuses the text "-1" as not decimal.
  EXPECT_EQ(*CheckPort(8092, PortUse::kListen), 8092);
  EXPECT_EQ(CheckPort(70000, PortUse::kListen).error().Text(),
            "invalid port \"70000\": out of range 0-65535");
  EXPECT_EQ(CheckPort(0, PortUse::kDial).error().Text(),
            "invalid port \"0\": out of range 1-65535");
  EXPECT_EQ(CheckPort(-1, PortUse::kListen).error().Text(),
            "invalid port \"-1\": out of range 0-65535");
}

}  // namespace
}  // namespace orvane::platform::net
