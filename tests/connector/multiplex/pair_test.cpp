#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "connector/multiplex/fixture.h"

namespace orvane::connector::multiplex::testing {
namespace {

// Two of our own sessions, a client and a server, over loopback TCP, each on
// its own strand.
struct Pair {
  explicit Pair(Io& io, const Config& config = {})
      : clientStrand(io.NewStrand()), serverStrand(io.NewStrand()) {
    tcp::acceptor acceptor(io.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto client = Dial(clientStrand, acceptor.local_endpoint().port());
    auto socket = std::make_shared<tcp::socket>(serverStrand);
    acceptor.accept(*socket);
    clientSession = Client(client, config);
    serverSession = NewSession(platform::stream::FromTcp(socket), config, false);
  }
  asio::any_io_executor clientStrand;
  asio::any_io_executor serverStrand;
  std::shared_ptr<Session> clientSession;
  std::shared_ptr<Session> serverSession;
};

TEST(SessionPairTest, WritingFullWindowsAtEachOtherNeverDeadlocks) {
  Io io;
  // A short write queue and frequent pings: every frame the readers cause
  // competes with the bulk data for the writers.
  Config config;
  config.WriteFrameQueueDepth = 2;
  config.PingInterval = std::chrono::milliseconds(20);
  Pair pair(io, config);
  auto& [clientStrand, serverStrand, clientSession, serverSession] = pair;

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

// A read called from a strand other than the session's, whose caller is
// cancelled just as the read ends: the cancellation is handed over to the
// session's strand after the read has returned, and must find nothing there
// (the sanitizer builds see a write into a freed handler otherwise).
TEST(SessionPairTest, ACancellationThatMeetsTheEndOfAReadIsHarmless) {
  Io io;
  Pair pair(io);
  constexpr std::size_t kBytes = 300;
  auto open = [](std::shared_ptr<Session> session) -> asio::awaitable<std::shared_ptr<Stream>> {
    MuxError err;
    co_return co_await session->OpenStream("TCP", "pair", "x", true, err);
  };
  auto sendAll = [](std::shared_ptr<Session> session) -> asio::awaitable<std::shared_ptr<Stream>> {
    MuxError err;
    auto stream = co_await session->AcceptStream(err);
    auto data = Pattern(kBytes, 7);
    if (stream) co_await stream->Write(asio::buffer(data), err);
    co_return stream;
  };
  auto sent = asio::co_spawn(pair.serverStrand, sendAll(pair.serverSession), asio::use_future);
  auto stream = io.Await(pair.clientStrand, open(pair.clientSession));
  ASSERT_TRUE(stream);
  ASSERT_EQ(sent.wait_for(20s), std::future_status::ready);
  auto serverEnd = sent.get();  // held open while the client reads

  // Each read finds its byte already received, so it ends at once, while
  // the cancellation posted before it waits in the caller's queue.
  auto readOne = [](std::shared_ptr<Stream> stream,
                    asio::cancellation_signal& cancel) -> asio::awaitable<std::size_t> {
    auto here = co_await asio::this_coro::executor;
    auto emit = [&cancel] { cancel.emit(asio::cancellation_type::terminal); };
    asio::post(here, emit);
    std::uint8_t byte;
    MuxError err;
    co_return co_await stream->Read(asio::buffer(&byte, 1), err);
  };
  auto reader = io.NewStrand();
  std::size_t got = 0;
  for (int attempt = 0; got < kBytes && attempt < 10 * static_cast<int>(kBytes); ++attempt) {
    asio::cancellation_signal cancel;
    auto read = asio::co_spawn(reader, readOne(stream, cancel),
                               asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    ASSERT_EQ(read.wait_for(20s), std::future_status::ready);
    try {
      got += read.get();
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
    // Lets a cancellation still travelling to the session's strand arrive
    // before the next read reuses the caller's handler memory.
    io.Await(pair.clientStrand, []() -> asio::awaitable<void> { co_return; }());
  }
  EXPECT_EQ(got, kBytes);
  pair.clientSession->Close();
  io.Await(pair.serverStrand, pair.serverSession->Wait());
}

}  // namespace
}  // namespace orvane::connector::multiplex::testing
