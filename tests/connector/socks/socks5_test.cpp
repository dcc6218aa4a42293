/*
 * Checks each SOCKS5 step on its own against bytes the test writes in advance on the raw end of a
 * loopback pair. The step runs on our end as a Stream through RunFor, which bounds it at 10 s.
 * Afterwards the test reads back with blocking calls what the step sent, and compares the returned
 * error's text and the captured log records with what each case expects. ConnectRequest and
 * ReplyText are pure and are called directly.
 */
#include "connector/socks/socks5.h"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>
#include <vector>

#include "connector/socks/loopback.h"
#include "support/log/capture.h"

namespace orvane::connector::socks {
namespace {

using testing::Loopback;
using testing::RunFor;
using testsupport::log::LogCapture;
using testsupport::log::PairText;
using Bytes = std::vector<std::uint8_t>;
using asio::ip::tcp;

// Appends a string's characters or another byte vector, for building names and ports into expected
// wire bytes.
Bytes Concat(Bytes a, const std::string& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Our side of a loopback pair as a Stream, the proxy's side raw.
struct StepFixture {
  // `net` must be declared before `conn`: conn's initialiser moves net.ours out, so the order of
  // these members is the order the two are built.
  Loopback net;
  std::shared_ptr<platform::stream::Stream> conn =
      platform::stream::FromTcp(std::make_shared<tcp::socket>(std::move(net.ours)));

  // A blocking read of exactly n bytes; asio::read throws if fewer arrive before the peer socket's
  // 10 s receive timeout.
  Bytes Received(std::size_t n) {
    Bytes b(n);
    asio::read(net.peer, asio::buffer(b));
    return b;
  }
};

TEST(Socks5GreetingTest, OffersMethodSixAndChecksTheAnswer) {
  struct Case {
    Bytes answer;
    bool close_after;
    std::string error;  // empty: success; else the start of the error text
  } cases[] = {
      {{0x05, 0x06}, false, ""},
      {{0x05, 0x00}, false, "the SOCKS5 proxy unsupported auth method: 0"},
      {{0x04, 0x06}, false, "the SOCKS5 proxy has unexpected version: 4"},
      {{0x05}, true, "failed to read greeting from SOCKS5 proxy: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    StepFixture f;
    asio::write(f.net.peer, asio::buffer(c.answer));
    if (c.close_after) f.net.peer.shutdown(tcp::socket::shutdown_send);
    auto err = RunFor(f.net.io, Socks5Greeting(*f.conn, platform::log::Root()));
    ASSERT_TRUE(err);
    // The greeting goes out in every case, before the answer is judged.
    EXPECT_EQ(f.Received(3), (Bytes{0x05, 0x01, 0x06}));
    if (c.error.empty()) {
      EXPECT_FALSE(*err) << err->Text();
    } else {
      EXPECT_EQ(err->Text().substr(0, c.error.size()), c.error);
    }
  }
}

TEST(Socks5NegotiationTest, SendsAnEmptyOptionListAndExpectsNone) {
  struct Case {
    Bytes answer;
    std::string error;
  } cases[] = {{{0x00}, ""}, {{0x02}, "unsupported TLS options len: 2"}};
  for (const auto& c : cases) {
    StepFixture f;
    asio::write(f.net.peer, asio::buffer(c.answer));
    auto err = RunFor(f.net.io, Socks5Negotiation(*f.conn, platform::log::Root()));
    ASSERT_TRUE(err);
    // The step always sends a single zero byte, an empty option list.
    EXPECT_EQ(f.Received(1), Bytes{0x00});
    EXPECT_EQ(err->Text(), c.error);
  }
}

TEST(Socks5ConnectRequestTest, AddressFormsAndLogLines) {
  struct Case {
    std::string host;
    int port;
    bool fqdn_only;
    Bytes bytes;
    std::string log;
  } cases[] = {
      {"10.0.0.5", 443, true, Concat({0x05, 0x01, 0x00, 0x03, 0x08}, "10.0.0.5"),
       "Will use AddrTypeFQDN for the connect"},
      {"10.0.0.5",
       443,
       false,
       {0x05, 0x01, 0x00, 0x01, 10, 0, 0, 5},
       "Will use AddrTypeIPv4 for the connect"},
      {"::ffff:10.0.0.5",
       80,
       false,
       {0x05, 0x01, 0x00, 0x01, 10, 0, 0, 5},
       "Will use AddrTypeIPv4 for the connect"},
      {"fd00::1",
       1080,
       false,
       {0x05, 0x01, 0x00, 0x04, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       "Will use AddrTypeIPv6 for the connect"},
      {"han.example", 65535, false, Concat({0x05, 0x01, 0x00, 0x03, 11}, "han.example"),
       "Will use AddrTypeFQDN for the connect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    LogCapture logs;
    auto request = ConnectRequest(c.host, c.port, c.fqdn_only, platform::log::Root());
    ASSERT_TRUE(request) << request.error().Text();
    Bytes expected = c.bytes;
    // The port is appended big-endian: 443 becomes 0x01, 0xBB, and 65535 becomes 0xFF, 0xFF.
    expected.push_back(static_cast<std::uint8_t>(c.port >> 8));
    expected.push_back(static_cast<std::uint8_t>(c.port & 0xFF));
    EXPECT_EQ(*request, expected);
    EXPECT_TRUE(logs.Find(c.log));
  }
}

TEST(Socks5ConnectRequestTest, RefusesNamesOver255Bytes) {
  // 255 is the most the name's one-byte length field can carry; 256 is refused and the full name
  // appears in the error.
  EXPECT_TRUE(ConnectRequest(std::string(255, 'a'), 1, true, platform::log::Root()));
  auto too_long = ConnectRequest(std::string(256, 'a'), 1, true, platform::log::Root());
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().Text(),
            "SOCKS5 destination host name too long: " + std::string(256, 'a'));
}

TEST(Socks5ReplyTest, Texts) {
  const std::pair<int, std::string> cases[] = {
      {0, "succeeded"},
      {1, "general SOCKS server failure"},
      {2, "connection not allowed by ruleset"},
      {3, "network unreachable"},
      {4, "host unreachable"},
      {5, "connection refused"},
      {6, "TTL expired"},
      {7, "command not supported"},
      {8, "address type not supported"},
      {9, "unknown code: 9"},
      {255, "unknown code: 255"},
  };
  // Codes 0 to 8 have fixed texts; any code from 9 up is reported as "unknown code: N".
  for (const auto& [code, text] : cases) EXPECT_EQ(ReplyText(static_cast<Reply>(code)), text);
}

TEST(Socks5ConnectTest, ReadsTheReplyAndItsBoundAddress) {
  struct Case {
    std::string name;
    Bytes reply;  // followed by a marker byte 0x7E that must stay unread
    std::string error;
    std::string dst_name, dst_ip;
  } cases[] = {
      {"ipv4", {0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x1F, 0x90}, "", "", "127.0.0.1"},
      {"name", Concat(Concat({0x05, 0x00, 0x00, 0x03, 4}, "host"), Bytes{0x00, 0x50}), "", "host",
       ""},
      {"ipv6",
       {0x05, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x50},
       "",
       "",
       "::1"},
      {"refused",
       {0x05, 0x05, 0x00, 0x01},
       "SOCKS5 proxy failed to connect: connection refused",
       "",
       ""},
      {"unknown code",
       {0x05, 0x09, 0x00, 0x01},
       "SOCKS5 proxy failed to connect: unknown code: 9",
       "",
       ""},
      {"version", {0x04, 0x00, 0x00, 0x01}, "the SOCKS5 proxy has unexpected version: 4", "", ""},
      {"reserved", {0x05, 0x00, 0x01, 0x01}, "SOCKS5 non-zero reserved field", "", ""},
      {"address type", {0x05, 0x00, 0x00, 0x07}, "SOCKS5 unknown address type: 7", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    StepFixture f;
    Bytes wire = c.reply;
    // The marker after each reply lets the test prove that Socks5Connect read no byte past the
    // reply.
    wire.push_back(0x7E);
    asio::write(f.net.peer, asio::buffer(wire));
    auto err = RunFor(f.net.io, Socks5Connect(*f.conn, "127.0.0.1", 8080, platform::log::Root(),
                                              /*fqdn_only=*/true));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), c.error);
    // Failure cases end here; the log and the marker are checked only when the reply was accepted.
    if (!c.error.empty()) continue;
    auto response = logs.Find("SOCKS5 connection response");
    ASSERT_TRUE(response);
    EXPECT_EQ(PairText(*response, "dstName"), c.dst_name);
    EXPECT_EQ(PairText(*response, "dstIP"), c.dst_ip);
    // The reply was read exactly: the marker is still there.
    Bytes rest(1);
    platform::stream::error_code ec;
    RunFor(f.net.io, platform::stream::ReadFull(*f.conn, asio::buffer(rest), ec));
    EXPECT_EQ(rest, Bytes{0x7E});
  }
}

TEST(Socks5ConnectTest, ShortReplyFailsWithTheReadError) {
  // Cut after two bytes fails the reply header read; a name type with no length byte, or an IPv4
  // address with only two of its four bytes, fails the address read.
  const Bytes cut[] = {{0x05, 0x00}, {0x05, 0x00, 0x00, 0x03}, {0x05, 0x00, 0x00, 0x01, 127, 0}};
  const std::string texts[] = {
      "failed to read connect reply from SOCKS5 proxy: ", "SOCKS5 failed to read the address: ",
      "SOCKS5 failed to read the address: "};
  for (int i = 0; i < 3; ++i) {
    StepFixture f;
    asio::write(f.net.peer, asio::buffer(cut[i]));
    // Ending the proxy's sending makes the step's read hit end of stream instead of waiting.
    f.net.peer.shutdown(tcp::socket::shutdown_send);
    auto err = RunFor(f.net.io, Socks5Connect(*f.conn, "h", 1, platform::log::Root(), true));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text().substr(0, texts[i].size()), texts[i]);
  }
}

}  // namespace
}  // namespace orvane::connector::socks
