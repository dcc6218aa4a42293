#include "connector/socks/gateway_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "crypto/brainpool/tls_context.h"
#include "support/gatewaysim/gateway_sim.h"
#include "support/log/capture.h"
#include "support/timing/timing.h"

namespace orvane::connector::socks {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using platform::error::Error;
using platform::stream::error_code;
using platform::stream::Stream;
using testsupport::Scaled;
using testsupport::log::LogCapture;
using testsupport::log::PairText;
namespace sim = testsupport::gatewaysim;
using Bytes = std::vector<std::uint8_t>;

// A socket listening on 127.0.0.1 at a port the kernel picks.
int ListenOnLoopback(int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialising the address leaves sin_port at 0, so bind takes an ephemeral port and
  // getsockname below reads back the one chosen.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
  port = ntohs(at.sin_port);
  return listener;
}

// A HAN peer on 127.0.0.1 that echoes every byte of one connection.
class EchoPeer {
 public:
  // Serves exactly one connection on its own thread; conn_ is atomic because the destructor reads
  // it from the test's thread while this thread may be setting it.
  EchoPeer() {
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] {
      int fd = ::accept(listener_, nullptr, nullptr);
      // accept fails once the destructor shuts the listener down before any client came, which
      // lets the thread end and join return.
      if (fd < 0) return;
      conn_ = fd;
      char buffer[16384];
      // Writes back each read in full, looping over partial writes; EOF, a read error or a failed
      // write ends the thread.
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0, put; at < n; at += put) {
          if ((put = ::write(fd, buffer + at, n - at)) <= 0) return;
        }
      }
    });
  }
  // Shutting the sockets down first wakes a blocked accept or read so join can return; the
  // descriptors are closed only after join, so the thread never touches a closed descriptor.
  ~EchoPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    if (conn_ >= 0) ::close(conn_);
  }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  std::atomic<int> conn_{-1};
  int port_ = 0;
  std::thread thread_;
};

// A HAN peer on 127.0.0.1 that sends `data` on its one connection and closes.
// It starts once it has received one byte: the set-up discards what arrives
// before the hand-over, so a peer that spoke first would lose bytes by timing.
class SendingPeer {
 public:
  explicit SendingPeer(Bytes data) {
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this, data = std::move(data)] {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      // Blocks until the client sends its go byte; a connection that closes first gets nothing and
      // is closed.
      char go = 0;
      if (::read(fd, &go, 1) != 1) {
        ::close(fd);
        return;
      }
      // Loops over partial writes until all of `data` is sent, then closes, which the link sees as
      // the HAN side ending.
      for (std::size_t at = 0; at < data.size();) {
        ssize_t put = ::write(fd, data.data() + at, data.size() - at);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      ::close(fd);
    });
  }
  ~SendingPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The default verify hook returns a default Error for every chain, which the link takes as
// success, so the simulator's certificate is accepted unless a test passes its own hook.
std::shared_ptr<asio::ssl::context> ClientContext(crypto::brainpool::VerifyPeer hook = nullptr) {
  crypto::brainpool::TlsConfig config;
  config.role = crypto::brainpool::TlsRole::Client;
  config.groups = {26, 27, 28, 23, 24, 25};
  config.verify_peer = hook ? hook : [](std::span<X509* const>) { return Error(); };
  auto context = crypto::brainpool::MakeTlsContext(config);
  // A context that cannot be built is a non-fatal test failure; the caller gets nullptr and the
  // case fails later on the link's own error.
  if (!context) ADD_FAILURE() << context.error().Text();
  return context ? *context : nullptr;
}

GatewayLinkOptions Options(int port) {
  GatewayLinkOptions options;
  options.remote_host = "127.0.0.1";
  options.remote_port = port;
  options.fqdn_only = true;
  options.tls = ClientContext();
  options.pause = 20ms;
  return options;
}

// Shared through a shared_ptr by the completion handler and the hand-over wrapper; RunLink returns
// a copy. An empty `result` means the link had not returned.
struct LinkRun {
  std::optional<Error> result;  // set when the link returned
  bool handed_over = false;
};

// Dials the simulator and runs the link until it returns or `limit` passes.
// With `stop_when`, a terminal cancellation is emitted once it holds (it is
// asked between the link's steps), and the link then has `limit` to return.
LinkRun RunLink(const sim::GatewaySim& gateway, GatewayLinkOptions options, Handover handover,
                std::function<bool(const LinkRun&)> stop_when = nullptr,
                std::chrono::milliseconds limit = 20s) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), gateway.Port()));
  auto run = std::make_shared<LinkRun>();
  // Marks the hand-over before delegating; with a null `handover` the wrapper just returns, which
  // ends the link right after set-up.
  Handover counted = [run, handover](std::shared_ptr<Stream> conn) -> asio::awaitable<void> {
    run->handed_over = true;
    if (handover) co_await handover(conn);
  };
  asio::cancellation_signal stop;
  asio::co_spawn(io,
                 RunGatewayLink(std::move(socket), std::move(options), counted,
                                platform::log::Root().With({{"conn", "test"}})),
                 asio::bind_cancellation_slot(stop.slot(), [run](std::exception_ptr e, Error err) {
                   // An exception from the link is rethrown here and leaves io.run_one_for, so it
                   // fails the test rather than being lost.
                   if (e) std::rethrow_exception(e);
                   run->result = err;
                 }));
  // Waiting for the phase, not for a time, keeps a slow handshake on a loaded
  // machine from moving the stop into another phase.
  auto end = std::chrono::steady_clock::now() + (stop_when ? Scaled(60s) : limit);
  bool stopped = false;
  while (!run->result && std::chrono::steady_clock::now() < end) {
    // A 20 ms bound makes the loop check the deadline and the predicate at least that often, even
    // while the link waits on the network.
    io.run_one_for(20ms);
    // The stop is emitted at most once; after it the deadline is reset so the link has `limit` to
    // wind down.
    if (stop_when && !stopped && !run->result && stop_when(*run)) {
      stopped = true;
      stop.emit(asio::cancellation_type::terminal);
      end = std::chrono::steady_clock::now() + limit;
    }
  }
  // If the deadline passed, `result` stays empty and the caller's ASSERT reports that the link did
  // not return.
  return *run;
}

// Writes `data` through the link and reads the echo back.
Handover EchoCheck(Bytes data, bool* ok) {
  // The writer runs detached beside the read: writing all of `data` before reading could stall
  // once the echo peer blocks writing back bytes nobody reads.
  return [data, ok](std::shared_ptr<Stream> conn) -> asio::awaitable<void> {
    error_code ec;
    Bytes echoed(data.size());
    auto writer = [](std::shared_ptr<Stream> c, const Bytes& d) -> asio::awaitable<void> {
      error_code wec;
      // Several writes, so that TLS records and packets vary.
      for (std::size_t at = 0; at < d.size() && !wec; at += 40000) {
        co_await c->Write(asio::buffer(d.data() + at, std::min<std::size_t>(40000, d.size() - at)),
                          wec);
      }
    };
    asio::co_spawn(conn->Executor(), writer(conn, data), asio::detached);
    // ReadFull waits for exactly data.size() bytes, so a short echo shows up as an error rather
    // than as a mismatch.
    co_await platform::stream::ReadFull(*conn, asio::buffer(echoed), ec);
    *ok = !ec && echoed == data;
  };
}

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  // The i / 251 term keeps the byte sequence from repeating every 256 bytes: byte 0 is 0, while
  // byte 256 is (7936 + 1) mod 256 = 1, so a dropped or repeated block is caught.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
  return b;
}

// The named groups of a ClientHello record, in order.
std::vector<int> OfferedGroups(const Bytes& hello) {
  // record(5) handshake header(4) version(2) random(32)
  std::size_t at = 5 + 4 + 2 + 32;
  auto u16 = [&](std::size_t i) { return hello.at(i) << 8 | hello.at(i + 1); };
  // Session id and compression methods have one-byte lengths, cipher suites a two-byte one; each
  // step skips the length field and its body.
  at += 1 + hello.at(at);  // session id
  at += 2 + u16(at);       // cipher suites
  at += 1 + hello.at(at);  // compression methods
  // `end` is just past the extensions block, whose two-byte length comes first; each extension
  // then has a two-byte type and a two-byte length.
  std::size_t end = at + 2 + u16(at);
  for (at += 2; at + 4 <= end;) {
    int type = u16(at);
    std::size_t len = u16(at + 2);
    if (type == 0x000a) {
      std::vector<int> groups;
      // Inside the extension of type 0x000a the body opens with a two-byte list length, so the
      // group ids start at at + 6 and run to at + 4 + len.
      for (std::size_t i = at + 6; i < at + 4 + len; i += 2) groups.push_back(u16(i));
      return groups;
    }
    at += 4 + len;
  }
  // Empty when that extension is absent, which the caller's size check then reports.
  return {};
}

TEST(GatewayLinkTest, SetsUpTlsThroughTheProxyAndRelaysToTheHanPeer) {
  struct Case {
    std::string name;
    bool split, empty_packets;
  } cases[] = {{"whole packets", false, false},
               {"random split and join", true, false},
               {"empty packets", false, true},
               {"both", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    EchoPeer han;
    sim::Script script;
    script.random_split = c.split;
    script.zero_length_packets = c.empty_packets;
    // A fixed seed makes the simulator's random splitting the same on every run.
    script.seed = 7;
    sim::GatewaySim gateway(script);
    bool echoed = false;
    auto run = RunLink(gateway, Options(han.Port()), EchoCheck(Pattern(300000), &echoed));
    ASSERT_TRUE(run.result) << "the link did not return";
    EXPECT_FALSE(*run.result) << run.result->Text();
    EXPECT_TRUE(echoed);

    ASSERT_TRUE(gateway.WaitClosed(1));
    auto seen = gateway.Latest();
    EXPECT_TRUE(seen.client_alert) << "the link ends with close_notify";
    // Version 5, one method offered, method 6.
    EXPECT_EQ(seen.greeting, (Bytes{0x05, 0x01, 0x06}));
    EXPECT_EQ(seen.options, Bytes{0x00});
    // Version 5, CONNECT, reserved 0, address type 3 with a 9-byte name (fqdn_only sends the
    // literal as a name), then the HAN port big-endian.
    Bytes request = {0x05, 0x01, 0x00, 0x03, 9, '1', '2', '7', '.', '0', '.', '0', '.', '1'};
    request.push_back(static_cast<std::uint8_t>(han.Port() >> 8));
    request.push_back(static_cast<std::uint8_t>(han.Port() & 0xFF));
    EXPECT_EQ(seen.connect_request, request);
    EXPECT_EQ(seen.states, (Bytes{1, 2, 3}));
    EXPECT_FALSE(seen.bad_header);
    auto groups = OfferedGroups(seen.first_packet);
    ASSERT_GE(groups.size(), 3u);
    // ClientContext configures six groups; the first three offered must keep the configured order.
    EXPECT_EQ(std::vector<int>(groups.begin(), groups.begin() + 3), (std::vector<int>{26, 27, 28}));

    EXPECT_TRUE(logs.Find("Wait one second to give the SMGW more time"));
    EXPECT_TRUE(logs.Find("client:"));
    auto response = logs.Find("SOCKS5 connection response");
    ASSERT_TRUE(response);
    EXPECT_EQ(PairText(*response, "dstIP"), "127.0.0.1");
    // Nothing followed the reply: the drain times out and the link stays usable.
    EXPECT_TRUE(logs.Find("Failed to read the remaining data after connect"));
  }
}

TEST(GatewayLinkTest, DrainDiscardsBytesBufferedAfterTheReplyAndCertificateIsLogged) {
  LogCapture logs;
  sim::Script script;
  script.connect_reply = Bytes{0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x01, 0xBB};
  script.after_reply = {'x', 'x', 'x', 'x', 'x'};
  sim::GatewaySim gateway(script);
  auto options = Options(443);
  // The hook renders only the subject line; the test expects the link to log its text one Debug
  // record per line.
  options.certificate_text = [](X509* cert) -> platform::error::Result<std::string> {
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
    return "Certificate:\n  Subject: " + std::string(name);
  };
  bool echoed = false;
  auto run = RunLink(gateway, options, EchoCheck(Bytes{'p', 'i', 'n', 'g'}, &echoed));
  ASSERT_TRUE(run.result);
  EXPECT_FALSE(*run.result) << run.result->Text();
  EXPECT_TRUE(echoed) << "the handler must not see the drained bytes";
  auto drained = logs.Find("Read some extra data after connect");
  ASSERT_TRUE(drained);
  // The byte count is the record's last pair, here the five bytes of after_reply.
  ASSERT_EQ(drained->pairs.back().key, "bytes");
  EXPECT_EQ(std::get<std::uint64_t>(drained->pairs.back().value.variant()), 5u);
  // The gateway's certificate, one Debug line per text line, without pairs.
  for (const char* line : {"Certificate:", "  Subject: /CN=smgw-sim"}) {
    auto logged = logs.Find(line);
    ASSERT_TRUE(logged) << line;
    EXPECT_TRUE(logged->pairs.empty());
  }
}

TEST(GatewayLinkTest, HanPeerClosingEndsTheStreamAfterEveryByte) {
  // One MiB (1048576 bytes) through split packets, so many TLS records and reads are involved.
  const Bytes data = Pattern(1 << 20);
  SendingPeer han(data);
  sim::Script script;
  script.random_split = true;
  sim::GatewaySim gateway(script);
  Bytes received;
  error_code end;
  auto run = RunLink(gateway, Options(han.Port()),
                     [&](std::shared_ptr<Stream> conn) -> asio::awaitable<void> {
                       // The single byte releases SendingPeer, which waits for it so no data is
                       // sent before the hand-over.
                       const std::uint8_t go = 1;
                       co_await conn->Write(asio::buffer(&go, 1), end);
                       Bytes buffer(7000);
                       // Reads until the stream reports an error; with the peer closing, that
                       // error is the end of the stream after the last byte, which the checks
                       // below require.
                       while (!end) {
                         std::size_t n = co_await conn->ReadSome(asio::buffer(buffer), end);
                         if (end) break;
                         received.insert(received.end(), buffer.begin(), buffer.begin() + n);
                       }
                     });
  ASSERT_TRUE(run.result);
  EXPECT_FALSE(*run.result) << run.result->Text();
  EXPECT_TRUE(end);
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

TEST(GatewayLinkTest, SetUpFailuresAreLoggedAndEndTheAttempt) {
  struct Case {
    std::string name;
    sim::Script script;
    std::string remote;
    std::string log, error;
  };
  std::vector<Case> cases(5);
  cases[0] = {"auth method",
              {},
              "127.0.0.1",
              "SOCKS5 greeting failed",
              "the SOCKS5 proxy unsupported auth method: 0"};
  // The proxy picks method 0 instead of the offered 6.
  cases[0].script.greeting_reply = {0x05, 0x00};
  cases[1] = {"version",
              {},
              "127.0.0.1",
              "SOCKS5 greeting failed",
              "the SOCKS5 proxy has unexpected version: 4"};
  // Version 4 in the greeting reply.
  cases[1].script.greeting_reply = {0x04, 0x06};
  cases[2] = {
      "options", {}, "127.0.0.1", "SOCKS5 negotiation failed", "unsupported TLS options len: 1"};
  // A non-zero option count where the link expects none.
  cases[2].script.options_reply = {0x01};
  cases[3] = {"refused",
              {},
              "127.0.0.1",
              "SOCKS5 connect failed",
              "SOCKS5 proxy failed to connect: connection refused"};
  // Reply code 5 with IPv4 address type.
  cases[3].script.connect_reply = Bytes{0x05, 0x05, 0x00, 0x01};
  cases[4] = {"not allowed",
              {},
              "192.0.2.1",
              "SOCKS5 connect failed",
              "SOCKS5 proxy failed to connect: connection not allowed by ruleset"};
  // Each case fails before any hand-over, so the link is run with no handler.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    sim::GatewaySim gateway(c.script);
    auto options = Options(9);
    options.remote_host = c.remote;
    auto run = RunLink(gateway, options, nullptr);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->Text(), c.error);
    EXPECT_FALSE(run.handed_over);
    auto logged = logs.Find(c.log);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->level, platform::log::Level::Error);
    // The logged error pair must carry the same text as the returned Error.
    EXPECT_EQ(PairText(*logged, "error"), c.error);
  }
}

TEST(GatewayLinkTest, RejectedGatewayCertificateFailsTheHandshakeWithTheHookError) {
  LogCapture logs;
  sim::GatewaySim gateway;
  const Error unknown = Error::New("unknown certificate");
  auto options = Options(9);
  // The hook rejects every chain; the check below asks that this Error still be identifiable
  // through whatever the handshake wraps it in.
  options.tls = ClientContext([unknown](std::span<X509* const>) { return unknown; });
  auto run = RunLink(gateway, options, nullptr);
  ASSERT_TRUE(run.result);
  EXPECT_TRUE(run.result->Is(unknown)) << run.result->Text();
  auto logged = logs.Find("Error while doing the TLS handshake");
  ASSERT_TRUE(logged);
  EXPECT_EQ(PairText(*logged, "error"), "unknown certificate");
}

// Each case holds the link in one phase: the simulator stalls on a step, a 60 s pause is set, or
// the handler blocks on a read. Once the phase is reached a terminal stop is emitted and the link
// must return within Scaled(10s).
TEST(GatewayLinkTest, StopEndsEveryPhasePromptly) {
  // When the link has reached the phase: from what the simulator saw, the
  // link's log or the hand-over.
  using Reached = std::function<bool(const sim::Seen&, const LogCapture&, const LinkRun&)>;
  struct Case {
    std::string name;
    sim::Stall stall;
    std::chrono::milliseconds pause;
    bool block_in_handover;
    Reached reached;
  } cases[] = {
      {"greeting", sim::Stall::Greeting, 20ms, false,
       [](const sim::Seen& seen, const LogCapture&, const LinkRun&) {
         return seen.greeting.size() == 3;
       }},
      {"pause", sim::Stall::None, 60s, false,
       [](const sim::Seen&, const LogCapture& logs, const LinkRun&) {
         return logs.Find("Wait one second to give the SMGW more time").has_value();
       }},
      {"handshake", sim::Stall::Handshake, 20ms, false,
       [](const sim::Seen& seen, const LogCapture&, const LinkRun&) {
         return !seen.first_packet.empty();
       }},
      {"options", sim::Stall::Options, 20ms, false,
       [](const sim::Seen& seen, const LogCapture&, const LinkRun&) {
         return !seen.options.empty();
       }},
      {"connect", sim::Stall::Connect, 20ms, false,
       [](const sim::Seen& seen, const LogCapture&, const LinkRun&) {
         return !seen.connect_request.empty();
       }},
      {"hand-over", sim::Stall::None, 20ms, true,
       [](const sim::Seen&, const LogCapture&, const LinkRun& run) { return run.handed_over; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    EchoPeer han;
    sim::Script script;
    script.stall = c.stall;
    sim::GatewaySim gateway(script);
    auto options = Options(han.Port());
    options.pause = c.pause;
    Handover block = [](std::shared_ptr<Stream> conn) -> asio::awaitable<void> {
      Bytes one(1);
      error_code ec;
      // Nothing was written, so the echo peer sends nothing and this read waits until the stop
      // cancels it.
      co_await conn->ReadSome(asio::buffer(one), ec);  // the echo peer stays silent
    };
    bool reached = false;
    auto run = RunLink(
        gateway, options, c.block_in_handover ? block : nullptr,
        [&](const LinkRun& now) { return reached = c.reached(gateway.Latest(), logs, now); },
        Scaled(10s));
    ASSERT_TRUE(reached) << "the link never reached the phase";
    ASSERT_TRUE(run.result) << "the link did not end on the stop";
    // Only the hand-over case may reach the handler; every other stop lands during set-up.
    EXPECT_EQ(run.handed_over, c.block_in_handover);
  }
}

TEST(GatewayLinkTest, SilentProxyTimesOutEachPhase) {
  // The system's text for timed_out, which every expected message ends with.
  const std::string timedOut = error_code(asio::error::timed_out).message();
  struct Case {
    sim::Stall stall;
    // The limit holds for every phase: after the first one it must leave room
    // for the real greeting and Brainpool handshake on a loaded machine, so
    // that only the stalled phase runs into it.
    std::chrono::milliseconds limit;
    std::string error;
  } cases[] = {
      {sim::Stall::Greeting, 300ms, "failed to read greeting from SOCKS5 proxy: " + timedOut},
      {sim::Stall::Handshake, Scaled(5000ms), timedOut},
      {sim::Stall::Options, Scaled(5000ms),
       "failed to read NEGOTIATION from SOCKS5 proxy: " + timedOut},
      {sim::Stall::Connect, Scaled(5000ms),
       "failed to read connect reply from SOCKS5 proxy: " + timedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    sim::Script script;
    script.stall = c.stall;
    sim::GatewaySim gateway(script);
    auto options = Options(9);
    options.phase_timeout = c.limit;
    // Room for the stalled phase and, before it, a handshake within its limit.
    auto run = RunLink(gateway, options, nullptr, nullptr, 2 * c.limit + Scaled(10s));
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->Text(), c.error);
  }
}

}  // namespace
}  // namespace orvane::connector::socks
