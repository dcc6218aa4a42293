/*
 * Drives a connector channel end to end through a simulated gateway. The fixture opens two
 * loopback acceptors, one for the HAN peer and one for the local peer, and points the channel
 * config at them and at the simulator's port; each test starts the channel and then accepts both
 * sides. The data tests push seeded pseudo-random bytes both ways at once on separate threads and
 * compare SHA-256 digests of what was sent with what was received. The other tests check the
 * logged outcome of a rejected certificate, a HAN hang-up, and stops or shutdowns while the
 * gateway stalls or the HAN peer stops reading.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <future>
#include <random>
#include <thread>

#include "connector/fixture.h"
#include "support/gatewaysim/gateway_sim.h"
#include "support/timing/timing.h"

namespace orvane::connector::testing {
namespace {

using namespace std::chrono_literals;
namespace sim = testsupport::gatewaysim;
using boost::system::error_code;

// Wraps an OpenSSL EVP digest context set up for SHA-256. Hex finalizes the digest, so any further
// Add or a second Hex would need the context initialized again.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void Add(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  std::string Hex() {
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, digest, &n);
    static const char* kHex = "0123456789abcdef";
    std::string text;
    // Each digest byte becomes two lowercase hex digits, high nibble first: 0xa5 becomes "a5". For
    // SHA-256, n is 32, which gives 64 characters.
    for (unsigned int i = 0; i < n; ++i) {
      text += kHex[digest[i] >> 4];
      text += kHex[digest[i] & 15];
    }
    return text;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Sends `total` pseudo-random bytes and gives their digest.
std::string SendRandom(tcp::socket& socket, std::size_t total, std::uint32_t seed) {
  std::mt19937 random(seed);
  // 16K words make a 64 KiB chunk. Each pass refills the whole chunk from the generator, so the
  // byte stream depends only on the seed.
  std::vector<std::uint32_t> chunk(16 * 1024);
  Sha256 sha;
  for (std::size_t sent = 0; sent < total;) {
    for (auto& word : chunk) word = random();
    // The last pass may send only part of the chunk. For a total of 100 KiB, the passes send 64
    // KiB and then 36 KiB. The digest covers exactly the bytes written.
    std::size_t n = std::min(total - sent, chunk.size() * sizeof(std::uint32_t));
    sha.Add(chunk.data(), n);
    asio::write(socket, asio::buffer(chunk.data(), n));
    sent += n;
  }
  return sha.Hex();
}

// Reads exactly `total` bytes and gives their digest.
std::string ReceiveAll(tcp::socket& socket, std::size_t total) {
  std::vector<char> chunk(64 * 1024);
  Sha256 sha;
  for (std::size_t got = 0; got < total;) {
    // The min stops the read at `total`, so later bytes stay on the socket. read_some without an
    // error_code throws on EOF or error, which ends the thread that is reading.
    std::size_t n =
        socket.read_some(asio::buffer(chunk.data(), std::min(chunk.size(), total - got)));
    sha.Add(chunk.data(), n);
    got += n;
  }
  return sha.Hex();
}

// A plain channel through the simulated gateway to a HAN peer of the test,
// with a local peer of the test.
class GatewayE2ETest : public ConnectorTest {
 protected:
  ClsChannelConfig ThroughSim(const sim::GatewaySim& gateway) {
    auto config = PlainChannel("e2e", gateway.Port());
    // The connector must connect to both acceptors for the tests' accept calls to return.
    config.RemoteIPPort = han_.local_endpoint().port();
    config.LocalIPPort = local_.local_endpoint().port();
    return config;
  }

  // Both peers exchange `total` bytes each way at once; returns the digests
  // as sent and as received, local-to-HAN first.
  std::array<std::string, 4> Exchange(tcp::socket& local, tcp::socket& han, std::size_t total) {
    std::array<std::string, 4> digests;
    // Both directions run at once. A single thread sending its full amount with nobody reading
    // would fill the socket buffers and block. The two seeds differ, so data delivered to the
    // wrong side would not match.
    std::thread localSends([&] { digests[0] = SendRandom(local, total, 1); });
    std::thread hanSends([&] { digests[2] = SendRandom(han, total, 2); });
    std::thread hanReceives([&] { digests[1] = ReceiveAll(han, total); });
    // The digests are indexed 0 for sent by local, 1 for received by HAN, 2 for sent by HAN and 3
    // for received by local.
    digests[3] = ReceiveAll(local, total);
    localSends.join();
    hanSends.join();
    hanReceives.join();
    return digests;
  }

  asio::io_context peerIo_;
  // Port 0 lets the system pick a free port. The acceptors listen from fixture construction,
  // before any channel starts.
  tcp::acceptor han_{peerIo_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  tcp::acceptor local_{peerIo_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

TEST_F(GatewayE2ETest, HundredMegabytesEachWayArriveUnchanged) {
  sim::GatewaySim gateway;
  ASSERT_FALSE(connector_->StartClsChannel(ThroughSim(gateway)));
  tcp::socket han = han_.accept();
  tcp::socket local = local_.accept();
  EXPECT_TRUE(connector_->ConnectionState("e2e").Connected);

  // 100u << 20 is 104,857,600, which is passed through BulkBytes to get the amount for each
  // direction.
  auto digests = Exchange(local, han, testsupport::BulkBytes(100u << 20));
  EXPECT_EQ(digests[0], digests[1]) << "local to HAN";
  EXPECT_EQ(digests[2], digests[3]) << "HAN to local";
  EXPECT_EQ(gateway.Latest().states, (sim::Bytes{1, 2, 3}));
}

TEST_F(GatewayE2ETest, SplitJoinedAndEmptyPacketsArriveUnchanged) {
  sim::Script script;
  script.random_split = true;
  script.zero_length_packets = true;
  // A fixed seed makes the random splits repeat from run to run.
  script.seed = 7;
  sim::GatewaySim gateway(script);
  ASSERT_FALSE(connector_->StartClsChannel(ThroughSim(gateway)));
  tcp::socket han = han_.accept();
  tcp::socket local = local_.accept();
  auto digests = Exchange(local, han, 1u << 20);
  EXPECT_EQ(digests[0], digests[1]);
  EXPECT_EQ(digests[2], digests[3]);
}

TEST_F(GatewayE2ETest, ARejectedGatewayCertificateIsLoggedWithTheHooksText) {
  sim::GatewaySim gateway;
  auto config = ThroughSim(gateway);
  // The hook receives the gateway's certificate chain and returns an error, and the test expects
  // that error's text in the handshake log record.
  config.TlsConfig = ClientTls(
      [](std::span<X509* const>) { return platform::error::Error::New("unknown certificate"); });
  ASSERT_FALSE(connector_->StartClsChannel(config));
  ASSERT_TRUE(log_.WaitFor("CLS channel closed will try again after wait "));
  EXPECT_EQ(log_.Values("Error while doing the TLS handshake", "error"),
            std::vector<std::string>{"unknown certificate"});
  EXPECT_EQ(log_.Count("Closed the SOCKS5 connection"), 1);
}

TEST_F(GatewayE2ETest, HanPeerThatHangsUpEndsTheConnectionAndTheChannelRetries) {
  sim::GatewaySim gateway;
  ASSERT_FALSE(connector_->StartClsChannel(ThroughSim(gateway)));
  {
    tcp::socket han = han_.accept();
    tcp::socket local = local_.accept();
  }
  ASSERT_TRUE(log_.WaitFor("Closed the SOCKS5 connection"));
  ASSERT_TRUE(log_.WaitFor("CLS channel closed will try again after wait "));
  EXPECT_FALSE(connector_->ConnectionState("e2e").Connected);
}

// Whatever phase the gateway stops answering in, a stop ends the channel
// well before any phase limit of the link.
TEST_F(GatewayE2ETest, StopEndsEveryStalledPhase) {
  const std::pair<sim::Stall, const char*> phases[] = {
      {sim::Stall::Greeting, "greeting"},
      {sim::Stall::Handshake, "handshake"},
      {sim::Stall::Options, "options"},
      {sim::Stall::Connect, "connect"},
  };
  for (const auto& [stall, name] : phases) {
    SCOPED_TRACE(name);
    sim::Script script;
    script.stall = stall;
    sim::GatewaySim gateway(script);
    ASSERT_FALSE(connector_->StartClsChannel(ThroughSim(gateway)));
    // Waits up to 300 × 10 ms, about 3 s, for the simulator to see the channel's connection.
    for (int i = 0; i < 300 && gateway.Connections() == 0; ++i) std::this_thread::sleep_for(10ms);
    // The greeting stall is reached first. The later phases come after the one-second pause the
    // channel logs before its handshake, so the test sleeps 1300 ms before stopping.
    std::this_thread::sleep_for(stall == sim::Stall::Greeting ? 100ms : 1300ms);
    // The stop runs on another thread, so the simulator's close can be checked within 3000 ms even
    // if the stop itself blocks.
    auto stopped = std::async(std::launch::async, [&] { connector_->StopClsChannel("e2e"); });
    EXPECT_TRUE(gateway.WaitClosed(1, 3000));
    // Each phase reuses the channel name "e2e", so the stop must finish before the next start.
    stopped.wait();
  }
  EXPECT_TRUE(ShutDownWithin(3s));
}

TEST_F(GatewayE2ETest, StopDuringThePauseSendsNoHandshake) {
  sim::GatewaySim gateway;
  ASSERT_FALSE(connector_->StartClsChannel(ThroughSim(gateway)));
  ASSERT_TRUE(log_.WaitFor("Wait one second to give the SMGW more time"));
  EXPECT_TRUE(connector_->StopClsChannel("e2e"));
  ASSERT_TRUE(log_.WaitFor("CLS channel shut down", 1, 3s));
  EXPECT_TRUE(gateway.Latest().first_packet.empty());  // no ClientHello went out
  EXPECT_EQ(log_.Count("client:"), 0);
}

TEST_F(GatewayE2ETest, ShutDownReturnsWhileTheHanPeerStopsReading) {
  sim::GatewaySim gateway;
  ASSERT_FALSE(connector_->StartClsChannel(ThroughSim(gateway)));
  tcp::socket han = han_.accept();  // never reads
  tcp::socket local = local_.accept();
  // Non-blocking mode makes write_some return 0 with would_block in ec instead of waiting for
  // room.
  local.non_blocking(true);
  std::vector<char> chunk(64 * 1024, 'x');
  error_code ec;
  // Fill every buffer on the way until the local peer can write no more.
  for (int idle = 0; idle < 50;) {
    if (local.write_some(asio::buffer(chunk), ec) == 0) {
      ++idle;
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_TRUE(ShutDownWithin(3s));
}

}  // namespace
}  // namespace orvane::connector::testing
