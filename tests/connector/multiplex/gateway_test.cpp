/*
 * Runs a client session with the Python peer through the simulated gateway. The test dials the
 * gateway's TCP port, and RunGatewayLink, given TLS options and the peer's port as its remote end,
 * hands the resulting connection to a handover coroutine that builds the session. A promise
 * carries that session back to the test thread, after which SessionTest's SETTINGS exchange and
 * helpers work unchanged. The one test echoes six streams in each direction over randomly split
 * packets, then sends a ping and a stream close across the same path.
 */
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <future>

#include "connector/multiplex/fixture.h"
#include "connector/socks/gateway_link.h"
#include "crypto/brainpool/tls_context.h"
#include "support/gatewaysim/gateway_sim.h"

namespace orvane::connector::multiplex::testing {
namespace {

namespace sim = testsupport::gatewaysim;

// The session over TLS inside the simulated gateway's proxy, which cuts what
// comes towards us into random packets (empty ones among them).
class GatewayPathTest : public SessionTest {
 protected:
  void ConnectThroughGateway(sim::GatewaySim& gateway) {
    // The socket, the link and the session all run on this strand, the one Await uses.
    strand_ = io_.NewStrand();
    crypto::brainpool::TlsConfig tls;
    tls.role = crypto::brainpool::TlsRole::Client;
    tls.groups = {26, 27, 28, 23, 24, 25};
    tls.verify_peer = [](std::span<X509* const>) { return platform::error::Error(); };
    auto context = crypto::brainpool::MakeTlsContext(tls);
    ASSERT_TRUE(context) << context.error().Text();
    socks::GatewayLinkOptions options;
    options.remote_host = "127.0.0.1";
    options.remote_port = peer_.Port();
    options.tls = *context;
    options.pause = std::chrono::milliseconds(20);
    tcp::socket socket(strand_);
    // A blocking connect on the test thread; the io_context threads run everything after it.
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), gateway.Port()));
    // The link lives as long as the handover: until the session dies.
    auto handed = std::make_shared<std::promise<std::shared_ptr<Session>>>();
    socks::Handover handover =
        [handed](std::shared_ptr<platform::stream::Stream> conn) -> asio::awaitable<void> {
      auto session = Client(conn, {});
      handed->set_value(session);
      // Keeps the handover, and with it the link, from returning before the session dies.
      co_await session->Dead();
    };
    asio::co_spawn(strand_,
                   socks::RunGatewayLink(std::move(socket), std::move(options), handover,
                                         platform::log::Root()),
                   asio::detached);
    auto future = handed->get_future();
    // The test thread waits here while the io threads set up the gateway and TLS path.
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    session_ = future.get();
    ASSERT_TRUE(peer_.Wait("CONNECTED"));
    MuxError err = Await(session_->SendSettings(true));
    ASSERT_FALSE(err) << err.Text();
  }
};

TEST_F(GatewayPathTest, ManyStreamsBothWaysWithRandomSplits) {
  sim::Script script;
  script.random_split = true;
  script.zero_length_packets = true;
  // A fixed seed makes the random packet splits repeat from run to run.
  script.seed = 11;
  sim::GatewaySim gateway(script);
  ASSERT_NO_FATAL_FAILURE(ConnectThroughGateway(gateway));
  constexpr int kStreams = 6;
  constexpr std::size_t kBytes = 150000;
  // Echoes the six streams the peer opens, while the loop below opens six of its own.
  asio::co_spawn(strand_, AcceptAndEcho(session_, kStreams), asio::detached);
  peer_.Send(R"({"op":"open","count":6,"bytes":150000})");
  std::vector<std::future<bool>> trips;
  for (int i = 0; i < kStreams; ++i) {
    trips.push_back(
        asio::co_spawn(strand_, RoundTrip(Open(), Pattern(kBytes, i)), asio::use_future));
  }
  for (auto& trip : trips) {
    ASSERT_EQ(trip.wait_for(120s), std::future_status::ready);
    EXPECT_TRUE(trip.get());
  }
  // The peer reports one DONE line per even stream id from 2 to 12.
  for (int id = 2; id < 2 + 2 * kStreams; id += 2) {
    EXPECT_TRUE(peer_.Wait("DONE " + std::to_string(id) + " ok", 60s));
  }
  // Control frames and resets cross the split path as well.
  peer_.Send(R"({"op":"ping","value":42})");
  ASSERT_TRUE(peer_.Wait("RX PING flags=1 value=42"));
  auto stream = Open();
  stream->Close();
  // Closing a stream from our side must reach the peer as a CLOSE for that stream's id.
  ASSERT_TRUE(peer_.Wait("RX CLOSE " + std::to_string(stream->Id()) + " code=4"));
  // The peer counted no protocol violation during the whole run.
  EXPECT_EQ(peer_.Count("VIOLATION"), 0);
}

}  // namespace
}  // namespace orvane::connector::multiplex::testing
