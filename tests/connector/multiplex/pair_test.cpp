#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include "connector/multiplex/fixture.h"

namespace orvane::connector::multiplex::testing {
namespace {

// Two of our own sessions, a client and a server, over loopback TCP, each on
// its own strand.
TEST(SessionPairTest, WritingFullWindowsAtEachOtherNeverDeadlocks) {
  Io io;
  auto clientStrand = io.NewStrand();
  auto serverStrand = io.NewStrand();
  tcp::acceptor acceptor(io.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto client = Dial(clientStrand, acceptor.local_endpoint().port());
  auto socket = std::make_shared<tcp::socket>(serverStrand);
  acceptor.accept(*socket);
  // A short write queue and frequent pings: every frame the readers cause
  // competes with the bulk data for the writers.
  Config config;
  config.WriteFrameQueueDepth = 2;
  config.PingInterval = std::chrono::milliseconds(20);
  auto clientSession = Client(client, config);
  auto serverSession = NewSession(platform::stream::FromTcp(socket), config, false);

  constexpr int kStreams = 8;
  constexpr std::size_t kBytes = 1 << 20;
  asio::co_spawn(clientStrand, AcceptAndEcho(clientSession, kStreams), asio::detached);
  asio::co_spawn(serverStrand, AcceptAndEcho(serverSession, kStreams), asio::detached);
  auto open = [](std::shared_ptr<Session> session, int seed) -> asio::awaitable<bool> {
    MuxError err;
    auto stream = co_await session->OpenStream("TCP", "pair", "x", true, err);
    if (err) co_return false;
    co_return co_await RoundTrip(stream, Pattern(kBytes, seed));
  };
  std::vector<std::future<bool>> trips;
  for (int i = 0; i < kStreams; ++i) {
    trips.push_back(asio::co_spawn(clientStrand, open(clientSession, i), asio::use_future));
    trips.push_back(asio::co_spawn(serverStrand, open(serverSession, 100 + i), asio::use_future));
  }
  for (auto& trip : trips) {
    ASSERT_EQ(trip.wait_for(120s), std::future_status::ready);
    EXPECT_TRUE(trip.get());
  }
  // The far end of a closed session dies too (of the end of input, or of a
  // write its pings made into the closed connection).
  clientSession->Close();
  EXPECT_TRUE(io.Await(serverStrand, serverSession->Wait()));
  EXPECT_EQ(io.Await(clientStrand, clientSession->Wait()).Text(), "session closed");
}

}  // namespace
}  // namespace orvane::connector::multiplex::testing
