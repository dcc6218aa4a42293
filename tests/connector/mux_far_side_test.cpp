// The multiplex handler against a far side that stops reading or opens
// streams without end, and with the process out of descriptors: no session
// stays stuck, no caller waits on a stuck one, no listener gives up.
#include <sys/socket.h>

#include <boost/asio/write.hpp>
#include <thread>

#include "connector/mux_fixture.h"
#include "support/descriptors/descriptors.h"

namespace orvane::connector::testing {
namespace {

using testsupport::NoFreeDescriptors;

// An active channel whose local client writes without pause while the far
// side reads nothing: the transport fills up and stays full.
class StuckFarSide : public MuxHandlerTest {
 protected:
  void Stick() {
    port_ = FreePort();
    table_->Set(Channel(true, "TCP", "cls1", "127.0.0.1:" + std::to_string(port_)));
    Connect();
    peer_.Send(R"({"op":"settings","window":2147483647})");
    ASSERT_TRUE(peer_.Wait("RX SETTINGS flags=2"));
    peer_.Send(R"({"op":"echo","on":false})");
    peer_.Send(R"({"op":"pause"})");
    peer_.Status(0);  // from here on the peer reads nothing
    client_ = ConnectLocal(blocking_, port_);
    writer_ = std::thread([this] {
      std::string chunk(64 * 1024, 'x');
      error_code ec;
      while (!ec) written_ += asio::write(client_, asio::buffer(chunk), ec);
    });
    // Stuck once the local client's writes no longer go anywhere.
    for (std::size_t before = 0; before != written_ || before == 0;) {
      before = written_;
      std::this_thread::sleep_for(500ms);
    }
  }
  ~StuckFarSide() override {
    EndAll();
    // Ends the writer's blocking write without touching the socket object
    // it uses.
    ::shutdown(client_.native_handle(), SHUT_RDWR);
    if (writer_.joinable()) writer_.join();
  }

  int port_ = 0;
  tcp::socket client_{blocking_};
  std::atomic<std::size_t> written_{0};
  std::thread writer_;
};

// The session ends with the keep-alive error once its PING has been neither
// written nor answered within the ack limit; HandleConnection returns, which
// is where the channel's reconnect loop dials again.
TEST_F(StuckFarSide, TheSessionEndsAtTheKeepAliveLimitAndTheConnectionIsHandedBack) {
  session_.PingInterval = 1s;
  session_.PingAckTimeout = 1s;
  Stick();
  ASSERT_TRUE(Ended(20s));
  EXPECT_EQ(log_.Values("Session dies", "err"), std::vector<std::string>{"ping ack timeout"});
  EXPECT_TRUE(Refuses(port_));
}

// With its command loop stuck behind the session's full write queue, the
// commands for the channel are dropped with a warning: their caller, the
// connector service's one worker for every profile, never waits.
TEST_F(StuckFarSide, CommandsForAStuckSessionAreDroppedWithoutWaiting) {
  session_.WriteFrameQueueDepth = 2;
  session_.PingInterval = 600s;  // stuck for the whole test
  Stick();
  ASSERT_TRUE(log_.WaitFor("Wait for incoming calls"));
  auto worker = std::async(std::launch::async, [this] {
    for (int i = 0; i < 100; ++i) {
      if (i % 2 == 0) {
        handler_->QueueStop("TCP|cls1");
      } else {
        handler_->QueueStart("TCP|cls1");
      }
    }
  });
  const bool returned = worker.wait_for(10s) == std::future_status::ready;
  if (!returned) handler_->Close();  // releases the waiting worker
  ASSERT_TRUE(returned);
  EXPECT_GE(log_.Count("The multiplex command queue is full, the command is dropped"), 1);
}

// accept(2) failing for want of descriptors is logged and retried with
// back-off: the listener serves again once descriptors are free.
TEST_F(MuxHandlerTest, AnActiveListenerOutOfDescriptorsAcceptsAgainLater) {
  if (!NoFreeDescriptors::Possible()) GTEST_SKIP() << "the sanitizers need descriptors";
  const int port = FreePort();
  table_->Set(Channel(true, "TCP", "cls1", "127.0.0.1:" + std::to_string(port)));
  Connect();
  auto first = ConnectLocal(blocking_, port);
  EXPECT_EQ(RoundTrip(first, "before"), "before");
  tcp::socket second(blocking_);
  second.open(tcp::v4());
  {
    NoFreeDescriptors exhausted;
    ASSERT_GT(exhausted.Taken(), 0u);
    second.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ASSERT_TRUE(log_.WaitFor("Could not accept on the listener port", 2, 10s));
  }
  EXPECT_EQ(RoundTrip(second, "after"), "after");
  EXPECT_EQ(RoundTrip(first, "still"), "still");
  EXPECT_NE(log_.Values("Could not accept on the listener port", "err")[0].find("files"),
            std::string::npos);
}

// The far side's streams cost a local connection each once they carry data;
// a channel dials only so many at once and closes the streams beyond.
TEST_F(MuxHandlerTest, APassiveChannelDialsOnlyUpToItsCap) {
  EchoServer echo;
  maxPassiveDials_ = 3;
  table_->Set(Channel(false, "TCP", "cls2", "127.0.0.1:" + std::to_string(echo.Port())));
  Connect();
  ASSERT_TRUE(peer_.Wait("RX INFO flags=0 TCP/cls2/orv1/TCP"));
  peer_.Send(R"({"op":"open","count":5,"cls":"TCP","user":"cls2","bytes":1000})");
  for (int i = 0; i < 500 && peer_.Count("DONE") + peer_.Count("RX CLOSE") < 5; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(peer_.Count("DONE"), 3) << peer_.Output();
  EXPECT_EQ(peer_.Count("code=4"), 2);
  EXPECT_EQ(echo.Accepted(), 3);
  EXPECT_EQ(log_.Count("Too many local connections for the channel, close the stream"), 2);
  // Connections that end give their places to the next streams.
  for (int id = 2; id <= 10; id += 2) {
    peer_.Send(R"({"op":"reset","code":4,"id":)" + std::to_string(id) + "}");
  }
  for (int i = 0; i < 200 && StateOf("TCP|cls2").CurrConnections > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  peer_.Send(R"({"op":"open","count":1,"cls":"TCP","user":"cls2","bytes":1000})");
  EXPECT_TRUE(peer_.Wait("DONE 12 ok")) << peer_.Output();
  EXPECT_EQ(echo.Accepted(), 4);
}

}  // namespace
}  // namespace orvane::connector::testing
