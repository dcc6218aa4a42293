/*
 * Checks ParseRequestUri. Accepted texts are split into scheme, hostname, port and path.
 * Everything without a scheme is kept whole as the path. Rejected texts include bad ports, bad
 * hosts and bad percent escapes. Any control character gives one named error.
 */
#include "control/models/uri.h"

#include <gtest/gtest.h>

namespace orvane::control::models {
namespace {

TEST(RequestUriTest, ReadsAbsoluteUrisAndPaths) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
  };
  const Case cases[] = {
      {"tcp://127.0.0.23:8007", "tcp", "127.0.0.23", "8007", ""},
      {"TCP://Host:1/a%20b?x=1#frag", "tcp", "Host", "1", "/a b"},
      {"tcp://[fe80::1]:443/", "tcp", "fe80::1", "443", "/"},
      {"tcp://[::1]", "tcp", "::1", "", ""},
      {"tcp://user:pw@host:21", "tcp", "host", "21", ""},
      {"tcp://:8080", "tcp", "", "8080", ""},
      {"tcp://host:", "tcp", "host", "", ""},
      {"tcp://", "tcp", "", "", ""},
      {"tcp:///path", "tcp", "", "", "/path"},
      {"gateway:80", "gateway", "", "", ""},  // opaque, no authority
      {"/only/a/path", "", "", "", "/only/a/path"},
      {"//host:80/x", "", "", "", "//host:80/x"},  // no scheme: all path
      {"*", "", "", "", "*"},
      {"tcp://höst:1", "tcp", "höst", "1", ""},
  };
  for (const Case& c : cases) {
    auto uri = ParseRequestUri(c.text);
    ASSERT_TRUE(uri) << c.text << ": " << uri.error().Text();
    EXPECT_EQ(uri->Scheme, c.scheme) << c.text;
    EXPECT_EQ(uri->Hostname(), c.host) << c.text;
    EXPECT_EQ(uri->Port(), c.port) << c.text;
    EXPECT_EQ(uri->Path, c.path) << c.text;
  }
}

TEST(RequestUriTest, RejectsWhatIsNoRequestUri) {
  for (const char* text :
       {"", "10.0.0.1:80", "relative/path", ":80", "tcp://host:http", "tcp://host:80:90x",
        "tcp://ho st:1", "tcp://h{x}:1", "tcp://[::1", "tcp://[::1]x", "tcp://h%41:1",
        "tcp://h:1/%zz", "tcp://h:1/%4", "tcp://us er@h:1", "tcp://h:1\n", "tcp://h\x01:1",
        // A fragment is not split off, so it lands in the host.
        "tcp://h:1#x"}) {
    EXPECT_FALSE(ParseRequestUri(text)) << text;
  }
  // Control characters anywhere: C0 (NUL included), DEL and C1.
  using namespace std::string_view_literals;
  // string_view literals keep the embedded NUL, which a C string would end at. The last two texts
  // hold C1 controls as UTF-8.
  for (auto text : {"tcp://127.0.0.1:80\0"sv, "tcp://127.0.0.1\0:80"sv, "tcp://h:1/\x7f"sv,
                    "tcp://h\xc2\x85:1"sv, "tcp://h:1/a\xc2\x9f"sv}) {
    const auto uri = ParseRequestUri(text);
    ASSERT_FALSE(uri) << testing::PrintToString(text);
    // Every control-character case gives the same error text, whatever its position.
    EXPECT_NE(uri.error().Text().find("invalid control character in URL"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::control::models
