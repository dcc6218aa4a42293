#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <thread>

#include "connector/cls_channel.h"
#include "connector/fixture.h"
#include "connector/log_values.h"

namespace orvane::connector::testing {
namespace {

using namespace std::chrono_literals;

// Each case gives the ReconnectTimeout entries and the expected wait after attempts 0 to 3. Past
// the end of the list the last entry repeats, so {5, 15, 60} gives 60 for attempt 3. Any entry
// below one becomes one, so {0, -3, 2} gives 1, 1, 2, 2.
TEST(RetrySchedule, WaitsFollowTheListWithAFloor) {
  struct Case {
    std::vector<std::int32_t> list;
    std::vector<std::int64_t> waits;  // after attempts 0, 1, 2, 3
  };
  const Case cases[] = {
      {{5, 15, 60}, {5, 15, 60, 60}},
      {{10}, {10, 10, 10, 10}},
      {{}, {1, 1, 1, 1}},          // no list: the floor, never a busy loop
      {{0, -3, 2}, {1, 1, 2, 2}},  // zero or negative entries: the floor too
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      EXPECT_EQ(ClsChannel::WaitAfter(c.list, i).count(), c.waits[i]) << "attempt " << i;
    }
  }
}

// Hours and minutes appear only once they are reached, and from then on the lower units are
// printed even when zero: 3725 s is 1 h, 2 m and 5 s, and 60 s is 1m0s.
TEST(RetrySchedule, DurationText) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0s"}, {5, "5s"}, {60, "1m0s"}, {90, "1m30s"}, {3600, "1h0m0s"}, {3725, "1h2m5s"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(DurationText(std::chrono::seconds(seconds)), text);
  }
}

// Every operation on a name that was never started must be harmless. ConnectionState returns an
// all-false, empty state, StopClsChannel returns false, and each of the other calls writes its own
// log line with the name.
TEST_F(ConnectorTest, UnknownNamesAreLoggedAndIgnored) {
  auto state = connector_->ConnectionState("nope");
  EXPECT_FALSE(state.Active);
  EXPECT_FALSE(state.Connected);
  EXPECT_EQ(state.SessionTimer, 0);
  EXPECT_TRUE(state.MuxStates.empty());

  EXPECT_FALSE(connector_->StopClsChannel("nope"));
  connector_->StartMuxConnection("nope", MuxChannelConfig{});
  connector_->StopMuxConnection("nope", "t", "1");
  connector_->ActivateMuxConnection("nope", "t", "1", true);
  for (const char* message :
       {"No CLS channel for stopping", "No CLS channel for starting a mulitplex channel",
        "No CLS channel for stopping a mulitplex channel",
        "No CLS channel for activating a stream"}) {
    // Values collects the "name" field from every line with that message, so exactly one "nope"
    // shows that each call logged once.
    EXPECT_EQ(log_.Values(message, "name"), std::vector<std::string>{"nope"}) << message;
  }
}

// With no channel ever started, ShutDown must return promptly, and the whole log must be the start
// line followed by the three shutdown lines, in that order.
TEST_F(ConnectorTest, ShutDownWithoutChannelsLogsItsThreeLines) {
  ASSERT_TRUE(ShutDownWithin(2s));
  EXPECT_EQ(log_.Messages(),
            (std::vector<std::string>{"Starting", "Shutting down the open CLS channels",
                                      "Wait for CLS channels to close", "Shutdown complete"}));
}

// The gateway port is refused and the retries are {1, 2}, so the first three waits should be 1s,
// 2s and 2s, because the last entry repeats as in WaitAfter.
TEST_F(ConnectorTest, RefusedGatewayIsRetriedOnTheSchedule) {
  int port = RefusedPort();
  // A false result means the start was accepted; the dial and its retries then go on without the
  // test.
  ASSERT_FALSE(connector_->StartClsChannel(PlainChannel("a", port, {1, 2})));
  const std::string waitLine = "CLS channel closed will try again after wait ";
  ASSERT_TRUE(log_.WaitFor(waitLine, 3, 10s));
  auto waits = log_.Values(waitLine, "duration");
  // More wait lines may be logged by the time Values runs, so only the first three are compared.
  waits.resize(3);
  EXPECT_EQ(waits, (std::vector<std::string>{"1s", "2s", "2s"}));
  EXPECT_EQ(log_.Values("Could not connect to the smwg", "smgwAddress")[0],
            "127.0.0.1:" + std::to_string(port));
  EXPECT_GE(log_.Count("Reconnect timeout"), 2);
  // A channel that keeps retrying stays Active even though it is never Connected.
  EXPECT_TRUE(connector_->ConnectionState("a").Active);
  EXPECT_FALSE(connector_->ConnectionState("a").Connected);
}

// The 600 s wait means the channel is parked in its retry wait when the stop arrives. The stop
// must end that wait at once, not after it has run out.
TEST_F(ConnectorTest, StopWhileWaitingEndsTheLoopAtOnce) {
  ASSERT_FALSE(connector_->StartClsChannel(PlainChannel("a", RefusedPort(), {600})));
  ASSERT_TRUE(log_.WaitFor("CLS channel closed will try again after wait "));
  EXPECT_TRUE(connector_->StopClsChannel("a"));
  // A second stop of the same name finds no channel and returns false.
  EXPECT_FALSE(connector_->StopClsChannel("a"));
  EXPECT_FALSE(connector_->ConnectionState("a").Active);
  ASSERT_TRUE(log_.WaitFor("CLS channel shut down", 1, 2s));
  auto messages = log_.Messages();
  auto shutdownRead = std::find(messages.begin(), messages.end(), "Read shutdown channel");
  auto shutDown = std::find(messages.begin(), messages.end(), "CLS channel shut down");
  // The shutdown signal must be read before the channel reports that it is down.
  EXPECT_LT(shutdownRead, shutDown);
  // Only one dial took place, so the stop did not lead to a further attempt.
  EXPECT_EQ(log_.Count("Start connect"), 1);
}

// Starting a name that is already registered replaces it. The old channel, parked in its 600 s
// wait, shuts down at once, and ShutDown later ends the new one. That gives two "CLS channel shut
// down" lines but only one "Shutdown CLS channel" line, for "a".
TEST_F(ConnectorTest, StartingARegisteredNameStopsTheOldChannel) {
  ASSERT_FALSE(connector_->StartClsChannel(PlainChannel("a", RefusedPort(), {600})));
  ASSERT_TRUE(log_.WaitFor("CLS channel closed will try again after wait "));
  ASSERT_FALSE(connector_->StartClsChannel(PlainChannel("a", RefusedPort(), {600})));
  ASSERT_TRUE(log_.WaitFor("CLS channel shut down", 1, 2s));  // the old one, at once
  ASSERT_TRUE(ShutDownWithin(5s));
  EXPECT_EQ(log_.Count("CLS channel shut down"), 2);
  EXPECT_EQ(log_.Values("Shutdown CLS channel", "conn"), std::vector<std::string>{"a"});
}

// Connected is true only while the TCP connection to the proxy exists. SessionTimer stays at most
// 1 while the connection is up and goes back to 0 once the attempt ends.
TEST_F(ConnectorTest, ConnectedFlagDescribesALiveConnection) {
  asio::io_context peerIo;
  tcp::acceptor proxy(peerIo, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  ASSERT_FALSE(connector_->StartClsChannel(PlainChannel("a", proxy.local_endpoint().port())));
  {
    tcp::socket silent = proxy.accept();  // takes the connection, never answers
    // The connection is reported asynchronously, so this polls for up to 2 s (200 × 10 ms).
    for (int i = 0; i < 200 && !connector_->ConnectionState("a").Connected; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    auto up = connector_->ConnectionState("a");
    EXPECT_TRUE(up.Connected);
    EXPECT_LE(up.SessionTimer, 1);
  }  // the proxy hangs up: the attempt ends
  // Closing the silent socket at the end of the block ends the attempt, which leads into the retry
  // wait.
  ASSERT_TRUE(log_.WaitFor("CLS channel closed will try again after wait "));
  auto down = connector_->ConnectionState("a");
  EXPECT_TRUE(down.Active);
  EXPECT_FALSE(down.Connected);
  EXPECT_EQ(down.SessionTimer, 0);
}

// Without UseMultiplex, the multiplex calls only write to the configuration table, under the key
// "type|id". No mux state appears, and StopMuxConnection leaves the entry in place.
TEST_F(ConnectorTest, MultiplexOperationsOnAPlainChannelOnlyStoreTheConfiguration) {
  auto config = PlainChannel("a", RefusedPort());
  // The copy is used through ->, so it refers to the same table the channel is given.
  auto table = config.MuxConfig;
  ASSERT_FALSE(connector_->StartClsChannel(config));
  MuxChannelConfig mux;
  mux.ClsType = "meter";
  mux.ClsID = "7";
  mux.DestAddress = "127.0.0.1:4000";
  connector_->StartMuxConnection("a", mux);
  connector_->ActivateMuxConnection("a", "meter", "7", false);
  connector_->StopMuxConnection("a", "meter", "7");
  ASSERT_TRUE(table->Get("meter|7"));
  EXPECT_EQ(table->Get("meter|7")->DestAddress, "127.0.0.1:4000");
  EXPECT_TRUE(connector_->ConnectionState("a").MuxStates.empty());
}

// With UseMultiplex set and the gateway refused, all 60 commands must return within 10 s although
// no session takes them. Each start adds its own table entry, and a stop erases only its own
// entry.
TEST_F(ConnectorTest, MultiplexCommandsWithTheGatewayDownNeverWaitAndADeletedEntryIsErased) {
  auto config = PlainChannel("m", RefusedPort());
  config.UseMultiplex = true;
  auto table = config.MuxConfig;
  ASSERT_FALSE(connector_->StartClsChannel(config));
  EXPECT_TRUE(connector_->ConnectionState("m").Active);
  // More commands than the handler's queue holds, with no session to take them.
  auto sent = std::async(std::launch::async, [this] {
    for (int i = 0; i < 30; ++i) {
      MuxChannelConfig mux;
      mux.ClsType = "meter";
      mux.ClsID = std::to_string(i);
      mux.DestAddress = "127.0.0.1:4000";
      connector_->StartMuxConnection("m", mux);
      connector_->ActivateMuxConnection("m", "meter", std::to_string(i), i % 2 == 0);
    }
  });
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(table->Snapshot().size(), 30u);
  connector_->StopMuxConnection("m", "meter", "3");
  EXPECT_FALSE(table->Get("meter|3"));
  EXPECT_TRUE(table->Get("meter|4"));
  EXPECT_TRUE(connector_->ConnectionState("m").MuxStates.empty());
}

// A stop ends the channel whatever phase it is in; without that, each of
// these peers would keep ShutDown waiting for ever (or for a phase limit).
TEST_F(ConnectorTest, StopInterruptsADialThatNeverCompletes) {
  asio::io_context peerIo;
  tcp::acceptor proxy(peerIo, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // A backlog of zero leaves room for almost nothing, and the filler connection then uses up what
  // there is.
  proxy.listen(0);
  tcp::socket filler(peerIo);
  filler.connect(proxy.local_endpoint());  // the accept queue is full: SYNs are dropped
  auto config = PlainChannel("a", proxy.local_endpoint().port());
  config.SmgwDialTimeout = std::chrono::seconds(0);  // no limit of its own
  ASSERT_FALSE(connector_->StartClsChannel(config));
  ASSERT_TRUE(log_.WaitFor("Try to connect to the SMGW"));
  // The short sleep lets the dial be in flight before ShutDown is called.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(ShutDownWithin(3s));
}

// Here the TCP connection succeeds, but the accepted socket never sends anything. The channel is
// therefore still in its first exchange with the gateway when ShutDown runs.
TEST_F(ConnectorTest, StopInterruptsAnUnansweredGreeting) {
  asio::io_context peerIo;
  tcp::acceptor proxy(peerIo, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  ASSERT_FALSE(connector_->StartClsChannel(PlainChannel("a", proxy.local_endpoint().port())));
  tcp::socket silent = proxy.accept();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(ShutDownWithin(3s));
}

}  // namespace
}  // namespace orvane::connector::testing
