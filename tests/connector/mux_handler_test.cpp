// The multiplex handler over one session with the far-side test peer: its
// channels, commands, routing of peer streams and per-connection teardown.
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/udp.hpp>
#include <optional>

#include "connector/mux_fixture.h"

namespace orvane::connector::testing {
namespace {

// Three clients with lengths 100000, 100001 and 100002 bytes of 'a', 'b' and 'c' each: a byte
// relayed on the wrong stream would change the echo a client reads back.
TEST_F(MuxHandlerTest, ActiveChannelOpensAStreamPerLocalConnectionAndRelaysBothWays) {
  const int port = FreePort();
  table_->Set(Channel(true, "TCP", "cls1", "127.0.0.1:" + std::to_string(port)));
  Connect();
  // An active channel announces itself with flags=1; the passive ones in the later tests announce
  // flags=0.
  ASSERT_TRUE(peer_.Wait("RX INFO flags=1 TCP/cls1/orv1/TCP"));
  // Waiting for this log line ensures the listener accepts before any client connects.
  ASSERT_TRUE(log_.WaitFor("Wait for incoming calls"));

  std::vector<tcp::socket> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(ConnectLocal(blocking_, port));
  for (int i = 0; i < 3; ++i) {
    std::string data(100000 + i, static_cast<char>('a' + i));
    EXPECT_EQ(RoundTrip(clients[i], data), data);
  }
  // One OPEN per local connection: three clients, three streams.
  EXPECT_EQ(peer_.Count("RX OPEN"), 3);
  EXPECT_TRUE(peer_.Wait("flags=1 TCP/cls1/orv1"));
  auto state = StateOf("TCP|cls1");
  // SumConnections counts every connection the channel took; CurrConnections counts those still
  // open, so both are 3 here.
  EXPECT_EQ(state.SumConnections, 3);
  EXPECT_EQ(state.CurrConnections, 3);

  // A local client that leaves takes its stream along.
  clients[0].close();
  ASSERT_TRUE(peer_.Wait("RX CLOSE"));
  // Polls for at most 200 × 10 ms = 2 s, because the count drops only once the channel has handled
  // the closed stream.
  for (int i = 0; i < 200 && StateOf("TCP|cls1").CurrConnections != 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(StateOf("TCP|cls1").CurrConnections, 2);
  // SumConnections never falls when a connection ends: it stays 3 while CurrConnections goes to 2.
  EXPECT_EQ(StateOf("TCP|cls1").SumConnections, 3);
  EXPECT_TRUE(log_.WaitFor("Local --> QVM/SMGW channel exit"));
}

TEST_F(MuxHandlerTest, PassiveChannelDialsOnlyOnceTheStreamCarriesData) {
  EchoServer echo;
  table_->Set(Channel(false, "TCP", "cls2", "127.0.0.1:" + std::to_string(echo.Port())));
  Connect();
  ASSERT_TRUE(peer_.Wait("RX INFO flags=0 TCP/cls2/orv1/TCP"));

  // A stream with "bytes":0 carries nothing, so a passive channel that dialled on open would show
  // up here.
  peer_.Send(R"({"op":"open","cls":"TCP","user":"cls2","device":"far","bytes":0})");
  ASSERT_TRUE(log_.WaitFor("Opened a stream, wait for data"));
  // Gives a premature dial 200 ms to reach the echo server before the checks below.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(echo.Accepted(), 0);
  EXPECT_EQ(log_.Count("Try to open a local TCP connection"), 0);

  // Peer-opened streams take even ids, so the first is 2; its 300000 bytes must make the round
  // trip through the echo server before DONE 2.
  peer_.Send(R"({"op":"send","id":2,"bytes":300000})");
  ASSERT_TRUE(peer_.Wait("DONE 2 ok"));
  EXPECT_EQ(echo.Accepted(), 1);
  EXPECT_EQ(StateOf("TCP|cls2").SumConnections, 1);

  // A second stream is served beside the first.
  peer_.Send(R"({"op":"open","cls":"TCP","user":"cls2","device":"far","bytes":70000})");
  // The second peer stream gets the next even id, 4.
  ASSERT_TRUE(peer_.Wait("DONE 4 ok"));
  EXPECT_EQ(echo.Accepted(), 2);
}

TEST_F(MuxHandlerTest, StreamsForKeysWithoutARunningChannelAreClosed) {
  // Only the key "TCP|cls2" is configured; the destination is never dialled in this test.
  table_->Set(Channel(false, "TCP", "cls2", "127.0.0.1:1"));
  Connect();
  ASSERT_TRUE(peer_.Wait("RX INFO"));
  // The peer's cls and user fields form the key "TCP|other", which has no channel, so stream 2 is
  // closed.
  peer_.Send(R"({"op":"open","cls":"TCP","user":"other","bytes":0})");
  ASSERT_TRUE(peer_.Wait("RX CLOSE 2"));
  EXPECT_TRUE(log_.WaitFor(
      "There is no configuration for the given cls type. Close the given stream and do nothing"));
  EXPECT_EQ(log_.Values("There is no configuration for the given cls type. Close the given stream "
                        "and do nothing",
                        "clskey"),
            std::vector<std::string>{"TCP|other"});
}

TEST_F(MuxHandlerTest, StopAndStartCommandsChangeTheRunningChannels) {
  const int port = FreePort();
  const std::string dest = "127.0.0.1:" + std::to_string(port);
  table_->Set(Channel(true, "TCP", "cls1", dest));
  Connect();
  ASSERT_TRUE(log_.WaitFor("Wait for incoming calls"));
  auto client = ConnectLocal(blocking_, port);
  EXPECT_EQ(RoundTrip(client, "hello"), "hello");

  // Twice the same start: the second is a no-op.
  handler_->QueueStart("TCP|cls1");
  // The channel "TCP|cls1" already runs since Connect, so this start only logs and changes
  // nothing.
  ASSERT_TRUE(log_.WaitFor("There is already a stream for the given cls type. Do nothing"));

  handler_->QueueStop("TCP|cls1");
  ASSERT_TRUE(peer_.Wait("RX INFO flags=3 TCP/cls1/orv1/TCP"));  // active, deleted
  ASSERT_TRUE(log_.WaitFor("Leave handling the active mux channel"));
  ASSERT_TRUE(peer_.Wait("RX CLOSE"));
  // Polls for up to 2 s until the stopped channel's listener port refuses connections.
  for (int i = 0; i < 200 && !Refuses(port); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(Refuses(port));
  // A stopped channel leaves no state behind.
  EXPECT_TRUE(handler_->MuxStates().empty());

  // A re-saved profile: a new channel from the configuration now stored.
  table_->Set(Channel(true, "HTTP", "cls1", dest));
  // The start reads the configuration stored for "HTTP|cls1" at the moment the command runs, so
  // the new channel listens on the port the stopped one freed.
  handler_->QueueStart("HTTP|cls1");
  ASSERT_TRUE(peer_.Wait("RX INFO flags=1 HTTP/cls1/orv1/TCP"));
  auto again = ConnectLocal(blocking_, port);
  EXPECT_EQ(RoundTrip(again, "again"), "again");
  EXPECT_EQ(StateOf("HTTP|cls1").SumConnections, 1);

  // Unknown keys change nothing.
  handler_->QueueStop("TCP|none");
  // Stopping and starting a key that is not in the table must not disturb the channel already
  // running, which the round trip below checks.
  handler_->QueueStart("TCP|none");
  EXPECT_EQ(RoundTrip(again, "still"), "still");
}

TEST_F(MuxHandlerTest, ModesAnnounceTheirNamesAndHttpsProxyForwardsLikeTcp) {
  const int port = FreePort();
  auto proxy = Channel(true, "PRX", "c3", "127.0.0.1:" + std::to_string(port));
  // The mode changes only the name the INFO frame announces (HTTPS_PROXY rather than TCP); the
  // round trip shows the bytes are relayed unchanged.
  proxy.Mode = MuxChannelMode::kHttpsProxy;
  table_->Set(proxy);
  Connect();
  ASSERT_TRUE(peer_.Wait("RX INFO flags=1 PRX/c3/orv1/HTTPS_PROXY"));
  auto client = ConnectLocal(blocking_, port);
  EXPECT_EQ(RoundTrip(client, "through the proxy mode"), "through the proxy mode");
}

TEST_F(MuxHandlerTest, ChannelsThatCannotRunFailAloneWithAClearError) {
  const int good = FreePort();
  table_->Set(Channel(true, "TCP", "good", "127.0.0.1:" + std::to_string(good)));
  // An OPEN frame cannot carry a CLS id of 300 bytes.
  table_->Set(
      Channel(true, "TCP", std::string(300, 'x'), "127.0.0.1:" + std::to_string(FreePort())));
  // A peer certificate without an own certificate would be plain TCP that
  // checks nobody.
  auto unchecked = Channel(true, "TCP", "ext", "127.0.0.1:" + std::to_string(FreePort()));
  // An empty certificate set as ExtCert while no IntCert is set: the TLS listener refuses to open
  // with "no own certificate".
  unchecked.ExtCert = Certificate(X509_new(), X509_free);
  table_->Set(unchecked);
  // The port is taken.
  asio::io_context io;
  // This acceptor holds the port for the whole test, so the channel's bind on it fails.
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  table_->Set(
      Channel(true, "TCP", "taken", "127.0.0.1:" + std::to_string(taken.local_endpoint().port())));
  Connect();

  ASSERT_TRUE(log_.WaitFor("Could not open the listener port", 2));
  ASSERT_TRUE(log_.WaitFor("Could not open the TLS listener port"));
  auto errors = log_.Values("Could not open the listener port", "err");
  EXPECT_NE((errors[0] + errors[1]).find("at most 255"), std::string::npos);
  EXPECT_NE(
      log_.Values("Could not open the TLS listener port", "err")[0].find("no own certificate"),
      std::string::npos);
  // The three failures must not stop the good channel from serving.
  auto client = ConnectLocal(blocking_, good);
  EXPECT_EQ(RoundTrip(client, "unaffected"), "unaffected");
  // A channel that never opened logs only its open error, not the exit of a running channel.
  EXPECT_EQ(log_.Count("Leave handling the active mux channel"), 0);
}

// Two rounds on the same port: the second round binds again only if the first session released the
// listener.
TEST_F(MuxHandlerTest, EachConnectionEndsWithItsSessionAndTheNextBindsTheSameListener) {
  const int port = FreePort();
  table_->Set(Channel(true, "TCP", "cls1", "127.0.0.1:" + std::to_string(port)));
  for (int round = 0; round < 2; ++round) {
    Connect();
    auto client = ConnectLocal(blocking_, port);
    EXPECT_EQ(RoundTrip(client, "round " + std::to_string(round)),
              "round " + std::to_string(round));
    // The peer closes the session; HandleConnection must then return within the 20 s that Ended
    // waits by default.
    peer_.Send(R"({"op":"close"})");
    ASSERT_TRUE(Ended()) << "round " << round;
    EXPECT_TRUE(handler_->MuxStates().empty());
    EXPECT_TRUE(Refuses(port));
  }
  EXPECT_EQ(log_.Count("Could not open the listener port"), 0);
  // Each Connect logs this line once, so two rounds give 2.
  EXPECT_EQ(log_.Count("Will use the multiplex protocol"), 2);
}

TEST_F(MuxHandlerTest, CloseEndsTheSessionAtOnceAndCommandsWithoutASessionNeverWait) {
  // A handler with no session yet: commands sent now have no session loop to take them.
  NewHandler();
  // No session runs: nothing is queued, nothing waits.
  auto queued = std::async(std::launch::async, [this] {
    for (int i = 0; i < 30; ++i) handler_->QueueStart("TCP|k" + std::to_string(i));
  });
  // 30 starts must all return within 10 s, with nothing queued for a later session.
  ASSERT_EQ(queued.wait_for(10s), std::future_status::ready);

  const int port = FreePort();
  table_->Set(Channel(true, "TCP", "cls1", "127.0.0.1:" + std::to_string(port)));
  Connect();
  auto client = ConnectLocal(blocking_, port);
  EXPECT_EQ(RoundTrip(client, "x"), "x");
  handler_->Close();
  ASSERT_TRUE(Ended());
  // The handler closes the transport, and the peer reads end of file.
  EXPECT_TRUE(peer_.Wait("EOF"));
  EXPECT_TRUE(Refuses(port));
  // A closed handler takes no further connection.
  Connect();
  ASSERT_TRUE(Ended());
  EXPECT_EQ(log_.Count("Will use the multiplex protocol"), 1);
}

// An NTP client of the test: requests with a transmit timestamp of their own.
class NtpClient {
 public:
  // Binds its own loopback UDP port so that every answer comes back to this client alone.
  explicit NtpClient(int port)
      : socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        relay_(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)) {
    // A one-second receive timeout; a recv that times out returns a negative value, and Ask then
    // returns nullopt.
    timeval wait{1, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  // Sends a request of `size` bytes stamped with `stamp`; the answer, or
  // nothing within a second.
  std::optional<std::string> Ask(char stamp, std::size_t size = 48) {
    // A zero-filled request; below 48 bytes there is no room for the transmit timestamp.
    std::string request(size, '\0');
    request[0] = 0x23;  // version 4, client
    // Bytes 40 to 47 hold the NTP transmit timestamp. The relay's answer is expected to echo it as
    // the originate timestamp, which OriginateOf reads.
    if (size >= 48) std::fill(request.begin() + 40, request.begin() + 48, stamp);
    socket_.send_to(asio::buffer(request), relay_);
    // 4096 bytes leaves room for any answer the relay sends; the string is cut to the received
    // length.
    std::string answer(4096, '\0');
    // Asio's own blocking receive would wait on past SO_RCVTIMEO.
    ssize_t n = ::recv(socket_.native_handle(), answer.data(), answer.size(), 0);
    if (n < 0) return std::nullopt;
    answer.resize(static_cast<std::size_t>(n));
    return answer;
  }
  // The first answer, retried while the relay's socket may not be open yet.
  std::optional<std::string> AskUntilAnswered(char stamp) {
    // Up to 20 tries of one second each, about 20 s in all.
    for (int i = 0; i < 20; ++i) {
      if (auto answer = Ask(stamp)) return answer;
    }
    return std::nullopt;
  }

 private:
  asio::io_context io_;
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint relay_;
};

// The probe socket closes on return, so the port is free only until something else takes it.
int FreeUdpPort() {
  asio::io_context io;
  asio::ip::udp::socket probe(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// Bytes 24 to 31 of an NTP packet hold the originate timestamp; this is how each answer is matched
// to the stamp of its request.
std::string OriginateOf(const std::string& answer) { return answer.substr(24, 8); }

TEST_F(MuxHandlerTest, NtpAnswersReachOnlyTheirOwnRequester) {
  const int port = FreeUdpPort();
  // A non-empty NTP address makes NewHandler turn the relay on and listen on that UDP port.
  NewHandler("127.0.0.1:" + std::to_string(port));
  Connect();
  // The peer now answers each NTP request it receives.
  peer_.Send(R"({"op":"ntpreply","mode":"answer"})");
  NtpClient client(port);
  auto first = client.AskUntilAnswered('a');
  ASSERT_TRUE(first);
  EXPECT_EQ(OriginateOf(*first), std::string(8, 'a'));

  // An answer nobody asked for waits in the session; one that names another
  // request comes first: neither reaches the requester.
  peer_.Send(
      R"({"op":"ntp","hex":"240100000000000000000000000000000000000000000000dddddddddddddddd0000000000000000","ack":true})");
  // The peer's next answer names a different request before the right one follows.
  peer_.Send(R"({"op":"ntpreply","mode":"wrongfirst"})");
  std::this_thread::sleep_for(100ms);
  for (char stamp : {'b', 'c'}) {
    auto answer = client.Ask(stamp);
    ASSERT_TRUE(answer) << stamp;
    EXPECT_EQ(OriginateOf(*answer), std::string(8, stamp));
  }
  // The unasked answer and the wrong answer are each dropped, so at least two drops are logged.
  EXPECT_GE(log_.Count("Dropped an NTP answer that belongs to another request"), 2);
}

TEST_F(MuxHandlerTest, AnUnansweredNtpRequestTimesOutAndTheNextIsRelayed) {
  const int port = FreeUdpPort();
  NewHandler("127.0.0.1:" + std::to_string(port));
  Connect();
  peer_.Send(R"({"op":"ntpreply","mode":"answer"})");
  NtpClient client(port);
  ASSERT_TRUE(client.AskUntilAnswered('a'));

  peer_.Send(R"({"op":"ntpreply","mode":"off"})");
  std::this_thread::sleep_for(100ms);
  // With the peer silent, Ask gets nothing within its one-second timeout.
  EXPECT_FALSE(client.Ask('b'));
  // Waits up to 30 s for the relay to give up on the request that got no answer.
  ASSERT_TRUE(log_.WaitFor("Could not get a NTP frame back", 1, 30s));
  peer_.Send(R"({"op":"ntpreply","mode":"answer"})");
  std::this_thread::sleep_for(100ms);
  // Datagrams longer than the relay's buffer go out cut to its size.
  auto answer = client.AskUntilAnswered('c');
  ASSERT_TRUE(answer);
  // The answer to the 3000-byte request is not checked; only the frame length the peer logs
  // matters.
  client.Ask('d', 3000);
  EXPECT_TRUE(peer_.Wait("len=2048"));
}

}  // namespace
}  // namespace orvane::connector::testing
