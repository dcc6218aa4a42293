// The server's own rules: limits against slow or hostile clients, handler
// work off the I/O threads, one request per connection, and the stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/write.hpp>
#include <stdexcept>

#include "control/restapi/middleware.h"
#include "platform/lane/lane.h"
#include "server_fixture.h"
#include "support/descriptors/descriptors.h"
#include "support/process/process.h"
#include "support/sync/gate.h"

namespace orvane::control::restapi::testing {
namespace {

namespace http = boost::beast::http;
using platform::http::Request;
using platform::http::Response;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Polls `done` for a while; for figures that change just after a client sees
// the effect.
template <class Predicate>
bool Eventually(Predicate done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

Response Text(const Request& request, std::string body) {
  return platform::http::TextAnswer(platform::http::MakeHead(http::status::ok, request.version()),
                                    std::move(body));
}

boost::asio::awaitable<Response> Empty(const Request& request) { co_return Text(request, ""); }

class Server : public ServerFixture {
 protected:
  // /slow waits at the gate on a lane, /throw throws, anything else answers
  // at once.
  void StartWith(ServerLimits limits = {}) {
    Start([this](const Request& request) { return Answer(request); }, limits);
  }
  boost::asio::awaitable<Response> Answer(const Request& request) {
    if (request.target() == "/slow") {
      co_await lane_.Run([this] { gate_.Wait(); });
    } else if (request.target() == "/throw") {
      throw std::runtime_error("handler failure");
    }
    co_return Text(request, "done " + std::string(request.target()));
  }
  testsupport::Gate gate_;
  platform::lane::Lane lane_{"test", 8};
};

TEST_F(Server, LogsTheRealPortAndAnswersOneRequestPerConnection) {
  StartWith();
  ASSERT_NE(server_->Port, 0);
  EXPECT_TRUE(log_.WaitFor("Serving orvane at http://127.0.0.1:" + std::to_string(server_->Port)));

  // Two requests in one go: only the first is answered, then the server closes.
  const std::string two = "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string received = Exchange(two);
  EXPECT_THAT(received, HasSubstr("done /a"));
  EXPECT_THAT(received, Not(HasSubstr("done /b")));
  EXPECT_THAT(received, HasSubstr("Connection: close\r\n"));
}

TEST_F(Server, RefusesOversizedHeadsAndBodies) {
  StartWith();
  const std::string huge_head =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string((1 << 20) + 10, 'h') + "\r\n\r\n";
  EXPECT_THAT(Exchange(huge_head), HasSubstr("HTTP/1.1 431 "));
  // A head just under the limit is fine; a single field too long for the
  // parser is refused like a head over the limit.
  std::string big_head = "GET /big HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 30; ++i) {
    big_head += "X-Big-" + std::to_string(i) + ": " + std::string(30000, 'h') + "\r\n";
  }
  EXPECT_THAT(Exchange(big_head + "\r\n"), HasSubstr("done /big"));
  EXPECT_THAT(Exchange("GET / HTTP/1.1\r\nX-Long: " + std::string(70000, 'h') + "\r\n\r\n"),
              HasSubstr("HTTP/1.1 431 "));

  // Bodies over 1 MiB, announced (curl also asks with "Expect: 100-continue")
  // and chunked.
  const testsupport::TempDir tmp;
  const std::string body = "@" + tmp.Write("body", std::string((1 << 20) + 1, 'b')).string();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--data-binary", body}, {"--data-binary", body, "-H", "Transfer-Encoding: chunked"}}) {
    std::vector<std::string> all = args;
    all.push_back(Url("/upload"));
    const CurlAnswer answer = Curl(all);
    EXPECT_EQ(answer.status, 413) << args.size();
    EXPECT_THAT(answer.Header("Content-Type"), ElementsAre("application/json"));
    EXPECT_THAT(answer.body, HasSubstr("\"code\":413"));
    EXPECT_THAT(answer.Header("Access-Control-Allow-Origin"), ElementsAre("*"));
  }
  EXPECT_THAT(Exchange("NOT A REQUEST\r\n\r\n"), HasSubstr("HTTP/1.1 400 "));
}

TEST_F(Server, ClosesAConnectionWhoseHeadIsLate) {
  ServerLimits limits;
  limits.head_timeout = std::chrono::milliseconds(200);
  StartWith(limits);
  EXPECT_THAT(Exchange("GET / HTTP/1.1\r\nHost"), IsEmpty());
  EXPECT_TRUE(Eventually([&] { return server_->Counters().timed_out.load() == 1; }));
}

TEST_F(Server, AThrowingHandlerClosesOnlyItsConnection) {
  StartWith();
  const CurlAnswer failed = Curl({Url("/throw")});
  EXPECT_EQ(failed.exit, 52);  // empty reply
  EXPECT_EQ(Curl({Url("/next")}).body, "done /next");
  EXPECT_EQ(server_->Counters().failed.load(), 1u);
  EXPECT_TRUE(log_.Find("Failed answering a request: handler failure"));
}

TEST_F(Server, SlowHandlersDoNotHoldOtherRequests) {
  StartWith();
  std::vector<std::future<CurlAnswer>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::async(std::launch::async, [this] { return Curl({Url("/slow")}); }));
  }
  ASSERT_TRUE(gate_.WaitForWaiters(3));
  EXPECT_EQ(Curl({Url("/fast")}).body, "done /fast");
  gate_.Open();
  for (auto& s : slow) EXPECT_EQ(s.get().body, "done /slow");
}

// 127.0.0.1:`port`, for a socket opened before it connects.
boost::asio::ip::tcp::endpoint Loopback(int port) {
  return {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)};
}

// True once `socket` has something to read (or its end) within a few
// seconds, long before any of the server's own time limits. A receive time
// limit would not bound Asio's blocking read, which then polls without one.
bool Readable(boost::asio::ip::tcp::socket& socket) {
  pollfd readable{socket.native_handle(), POLLIN, 0};
  return ::poll(&readable, 1, 10000) == 1;
}

// True when the server closes `socket` (it reads the end, or a reset) soon.
bool ClosedByServer(boost::asio::ip::tcp::socket& socket) {
  if (!Readable(socket)) return false;
  char byte;
  boost::system::error_code ec;
  socket.read_some(boost::asio::buffer(&byte, 1), ec);
  return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
}

// What the server sends until it closes, or until it pauses for long.
std::string ReadToTheEnd(boost::asio::ip::tcp::socket& socket) {
  std::string received;
  std::array<char, 64 * 1024> piece;
  for (boost::system::error_code ec; !ec && Readable(socket);) {
    received.append(piece.data(), socket.read_some(boost::asio::buffer(piece), ec));
  }
  return received;
}

TEST_F(Server, ClientsWithoutARequestMakeRoomForOnesWithARequest) {
  ServerLimits limits;
  limits.max_connections = 4;
  limits.max_reading = 2;
  StartWith(limits);
  const auto trickler = [this] {
    auto socket = Connect();
    boost::asio::write(socket, boost::asio::buffer(std::string("GET / HT")));
    return socket;
  };
  std::vector<boost::asio::ip::tcp::socket> slow;
  for (int i = 0; i < 2; ++i) slow.push_back(trickler());
  ASSERT_TRUE(Eventually([&] { return server_->Counters().open_connections.load() == 2; }));
  // Over the cap of reading connections, one that has been reading for a
  // while makes room (a young one would not: a burst of clients is no
  // attack).
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  slow.push_back(trickler());
  EXPECT_TRUE(ClosedByServer(slow[0]));
  // At the cap of connections, the oldest reading one makes room for each
  // new one.
  for (int i = 0; i < 4; ++i) slow.push_back(trickler());
  EXPECT_TRUE(Eventually([&] { return server_->Counters().connections.load() == 7; }));
  EXPECT_TRUE(ClosedByServer(slow[1]));
  EXPECT_TRUE(ClosedByServer(slow[2]));
  // A client that sends its request is answered whenever it comes.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Curl({"--max-time", "5", Url("/now")}).body, "done /now");
  }
  EXPECT_LE(server_->Counters().open_connections.load(), 4u);
}

TEST_F(Server, OnlyAReadingConnectionMakesRoomAmongTheReadingOnes) {
  ServerLimits limits;
  limits.max_connections = 4;
  limits.max_reading = 1;
  limits.linger = std::chrono::seconds(30);
  StartWith(limits);
  // Answered, and lingering while its client keeps it open.
  auto answered = Connect();
  boost::asio::write(answered, boost::asio::buffer(std::string("GET /a HTTP/1.1\r\n\r\n")));
  ASSERT_THAT(ReadToTheEnd(answered), HasSubstr("done /a"));
  auto first = Connect();
  boost::asio::write(first, boost::asio::buffer(std::string("GET / HT")));
  ASSERT_TRUE(Eventually([&] { return server_->Counters().open_connections.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // One reading connection too many: closing the lingering one would leave
  // both readers.
  auto second = Connect();
  boost::asio::write(second, boost::asio::buffer(std::string("GET / HT")));
  EXPECT_TRUE(ClosedByServer(first));
}

// With no descriptor left for a connection that waits, one that has not sent
// its request gives its own up; the connection that got it is kept.
TEST_F(Server, RunningOutOfDescriptorsClosesAConnectionWithoutARequest) {
  if (!testsupport::NoFreeDescriptors::Possible())
    GTEST_SKIP() << "the sanitizers need descriptors";
  StartWith();
  auto idle = Connect();
  ASSERT_TRUE(Eventually([&] { return server_->Counters().open_connections.load() == 1; }));
  boost::asio::ip::tcp::socket waiting(io_);
  waiting.open(boost::asio::ip::tcp::v4());
  std::string answer;
  {
    testsupport::NoFreeDescriptors exhausted;
    ASSERT_GT(exhausted.Taken(), 0u);
    waiting.connect(Loopback(server_->Port));
    // Accepted, and still without a request: the next accept fails at once
    // for want of a descriptor too, with no client waiting for one.
    ASSERT_TRUE(Eventually([&] { return server_->Counters().connections.load() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    boost::asio::write(waiting, boost::asio::buffer(std::string("GET /now HTTP/1.1\r\n\r\n")));
    answer = ReadToTheEnd(waiting);
  }
  EXPECT_THAT(answer, HasSubstr("done /now"));
  EXPECT_TRUE(ClosedByServer(idle));
}

TEST_F(Server, RequestsInProgressKeepTheirPlacesAndAcceptingPausesAtTheCap) {
  ServerLimits limits;
  limits.max_connections = 2;
  limits.max_reading = 1;
  StartWith(limits);
  std::vector<std::future<CurlAnswer>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::async(std::launch::async, [this] { return Curl({Url("/slow")}); }));
  }
  ASSERT_TRUE(gate_.WaitForWaiters(2));
  // Both places hold requests that are being answered: nobody makes room.
  EXPECT_EQ(Curl({"--max-time", "1", Url("/waits")}).exit, 28);  // time-out
  gate_.Open();
  for (auto& s : slow) EXPECT_EQ(s.get().body, "done /slow");
  EXPECT_EQ(Curl({Url("/after")}).body, "done /after");
}

// Pieces of 64 KiB, counted as they are asked for.
class CountedPieces final : public platform::http::BodySource {
 public:
  static constexpr std::size_t kPiece = 64 * 1024;
  CountedPieces(std::size_t pieces, std::atomic<std::size_t>& asked)
      : pieces_(pieces), asked_(asked) {}
  boost::asio::awaitable<bool> Next(std::string& piece) override {
    piece.assign(kPiece, 'p');
    co_return ++asked_ < pieces_;
  }

 private:
  const std::size_t pieces_;
  std::atomic<std::size_t>& asked_;
};

// A long answer is produced as the client takes it: one that does not read
// holds what the socket's buffers take, not the answer.
TEST_F(Server, AnAnswerIsProducedOnlyAsTheClientReadsIt) {
  static constexpr std::size_t kPieces = 256;  // 16 MiB
  std::atomic<std::size_t> asked{0};
  Start([&asked](const Request& request) -> boost::asio::awaitable<Response> {
    co_return platform::http::StreamAnswer(
        platform::http::MakeHead(http::status::ok, request.version()),
        std::make_unique<CountedPieces>(kPieces, asked), kPieces * CountedPieces::kPiece);
  });
  boost::asio::ip::tcp::socket client(io_);
  client.open(boost::asio::ip::tcp::v4());
  client.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  client.connect(Loopback(server_->Port));
  boost::asio::write(client, boost::asio::buffer(std::string("GET /long HTTP/1.1\r\n\r\n")));
  // Until the pieces asked for stay the same for a second (or all are).
  std::size_t stalled = 0;
  for (int still = 0; still < 20 && stalled < kPieces;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t now = asked.load();
    still = now == stalled ? still + 1 : 0;
    stalled = now;
  }
  EXPECT_LT(stalled, kPieces / 2);  // the socket's buffers take some MiB at most
  const std::string received = ReadToTheEnd(client);
  EXPECT_EQ(asked.load(), kPieces);
  EXPECT_EQ(received.size() - received.find("\r\n\r\n") - 4, kPieces * CountedPieces::kPiece);
}

// Freed memory is given back once answers of some size have been written and
// no connection has been open for a while.
TEST_F(Server, IdleWorkRunsOnceItIsQuietAfterAnswers) {
  ServerLimits limits;
  limits.idle_work_bytes = 1;
  limits.idle_after = std::chrono::milliseconds(100);
  Build(Empty, limits);
  std::atomic<int> runs{0};
  server_->SetIdleWork([&runs] { ++runs; });
  Run();
  EXPECT_EQ(Curl({Url("/a")}).status, 200);
  EXPECT_TRUE(Eventually([&] { return runs.load() == 1; }));
  // Not while a connection is open.
  auto open = Connect();
  EXPECT_EQ(Curl({Url("/b")}).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(runs.load(), 1);
  open.close();
  EXPECT_TRUE(Eventually([&] { return runs.load() == 2; }));
}

TEST_F(Server, AFullLaneIsAnsweredAtOnce) {
  Start([](const Request&) -> boost::asio::awaitable<Response> {
    throw platform::lane::Busy("blocking: 32 tasks in progress");
    co_return Response{};
  });
  const CurlAnswer answer = Curl({Url("/save")});
  EXPECT_EQ(answer.status, 503);
  EXPECT_THAT(answer.body, HasSubstr("\"code\":503"));
  EXPECT_THAT(answer.Header("Retry-After"), ElementsAre("1"));
  EXPECT_THAT(answer.Header("Access-Control-Allow-Origin"), ElementsAre("*"));
}

TEST_F(Server, StopClosesIdleConnectionsAtOnceAndLetsBusyRequestsFinish) {
  StartWith();  // heads may take 30 s: the idle ones must not hold the stop
  std::vector<boost::asio::ip::tcp::socket> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(Connect());
  auto busy = std::async(std::launch::async, [this] { return Curl({Url("/slow")}); });
  ASSERT_TRUE(gate_.WaitForWaiters(1));

  server_->OnStopSignal();
  ASSERT_TRUE(log_.WaitFor("shutdown initiated"));
  server_->OnStopSignal();
  ASSERT_TRUE(log_.WaitFor("already shutting down"));
  EXPECT_FALSE(WaitServed(std::chrono::seconds(0)));
  gate_.Open();
  EXPECT_EQ(busy.get().body, "done /slow");
  ASSERT_TRUE(WaitServed(std::chrono::seconds(20)));
  EXPECT_FALSE(served_.get());

  server_->Shutdown();
  const std::string address = "http://127.0.0.1:" + std::to_string(server_->Port);
  EXPECT_THAT(
      log_.Messages(),
      ElementsAre("Serving orvane at " + address, "shutdown initiated", "already shutting down",
                  "Stopped serving orvane at " + address, "already shutting down"));
  // The listener is closed.
  EXPECT_EQ(Curl({Url("/late")}).exit, 7);
}

TEST_F(Server, BusyRequestsGetABoundedGrace) {
  ServerLimits limits;
  limits.stop_grace = std::chrono::milliseconds(200);
  StartWith(limits);
  auto busy = std::async(std::launch::async, [this] { return Curl({Url("/slow")}); });
  ASSERT_TRUE(gate_.WaitForWaiters(1));
  server_->OnStopSignal();
  // The client loses its connection when the grace ends, before the handler
  // returns; Serve waits for the handler all the same.
  EXPECT_EQ(busy.get().exit, 52);
  EXPECT_FALSE(WaitServed(std::chrono::seconds(0)));
  gate_.Open();
  EXPECT_TRUE(WaitServed(std::chrono::seconds(20)));
}

TEST_F(Server, AStopSignalBeforeServingStopsItOnceItBegins) {
  Build(Empty);
  server_->OnStopSignal();
  served_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  ASSERT_TRUE(WaitServed(std::chrono::seconds(20)));
  EXPECT_FALSE(served_.get());
  EXPECT_THAT(log_.Messages(), ElementsAre(HasSubstr("Serving orvane at"), "shutdown initiated",
                                           HasSubstr("Stopped serving orvane at")));
}

TEST_F(Server, APortInUseIsAListenError) {
  StartWith();
  restapi::Server second(io_.get_executor(), Log());
  second.Host = "127.0.0.1";
  second.Port = server_->Port;
  second.SetHandler(Empty);
  const auto err = second.Serve();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("listen tcp 127.0.0.1:" + std::to_string(server_->Port) +
                                    ": bind: Address already in use"));
}

}  // namespace
}  // namespace orvane::control::restapi::testing
