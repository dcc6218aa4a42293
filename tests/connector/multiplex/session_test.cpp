#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/detached.hpp>

#include "connector/multiplex/fixture.h"
#include "support/log/capture.h"

namespace orvane::connector::multiplex::testing {
namespace {

class SessionTest : public ::testing::Test {
 protected:
  // Connects to the peer, starts a client session and exchanges the start
  // SETTINGS.
  void Connect(Config config = {}) {
    strand_ = io_.NewStrand();
    session_ = Client(Dial(strand_, peer_.Port()), std::move(config));
    ASSERT_TRUE(peer_.Wait("CONNECTED"));
    MuxError err = Await(session_->SendSettings(true));
    ASSERT_FALSE(err) << err.Text();
  }

  template <class T>
  T Await(asio::awaitable<T> coro, std::chrono::milliseconds timeout = 60s) {
    return io_.Await(strand_, std::move(coro), timeout);
  }

  std::shared_ptr<Stream> Open(const std::string& clsType = "TCP") {
    auto open = [](std::shared_ptr<Session> session, std::string clsType,
                   MuxError& err) -> asio::awaitable<std::shared_ptr<Stream>> {
      co_return co_await session->OpenStream(clsType, "cls1", "orv1", true, err);
    };
    MuxError err;
    auto stream = Await(open(session_, clsType, err));
    EXPECT_FALSE(err) << err.Text();
    return stream;
  }

  std::shared_ptr<Stream> Accept() {
    auto accept = [](std::shared_ptr<Session> session) -> asio::awaitable<std::shared_ptr<Stream>> {
      MuxError err;
      co_return co_await session->AcceptStream(err);
    };
    return Await(accept(session_), 20s);
  }

  MuxError WaitDeath() { return Await(session_->Wait(), 20s); }

  testsupport::log::LogCapture logs_;
  MuxPeer peer_;
  Io io_;
  asio::any_io_executor strand_;
  std::shared_ptr<Session> session_;
};

TEST_F(SessionTest, ManyStreamsBothWays) {
  Connect();
  constexpr int kStreams = 12;
  constexpr std::size_t kBytes = 200000;  // three windows and more each way
  asio::co_spawn(strand_, AcceptAndEcho(session_, kStreams), asio::detached);
  peer_.Send(R"({"op":"open","count":12,"bytes":200000})");
  std::vector<std::shared_ptr<Stream>> ours;
  for (int i = 0; i < kStreams; ++i) ours.push_back(Open());
  for (int i = 0; i < kStreams; ++i) EXPECT_EQ(ours[i]->Id(), 3u + 2 * i);
  std::vector<std::future<bool>> trips;
  for (int i = 0; i < kStreams; ++i) {
    trips.push_back(
        asio::co_spawn(strand_, RoundTrip(ours[i], Pattern(kBytes, i)), asio::use_future));
  }
  int good = 0;
  for (auto& trip : trips) {
    if (trip.wait_for(60s) == std::future_status::ready && trip.get()) ++good;
  }
  EXPECT_EQ(good, kStreams);
  for (int id = 2; id < 2 + 2 * kStreams; id += 2) {
    EXPECT_TRUE(peer_.Wait("DONE " + std::to_string(id) + " ok")) << peer_.Output();
  }
  EXPECT_EQ(peer_.Count("VIOLATION"), 0) << peer_.Output();
  EXPECT_EQ(peer_.Count("RX OPEN 3 flags=1 TCP/cls1/orv1 linked=0"), 1);
}

}  // namespace
}  // namespace orvane::connector::multiplex::testing
