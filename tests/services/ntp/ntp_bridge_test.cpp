#include "services/ntp/ntp_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "services/ntp/topics.h"
#include "support/descriptors/descriptors.h"
#include "support/log/capture.h"

namespace orvane::services::ntp {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace std::chrono_literals;

// A UDP port that was free a moment ago.
int FreeUdpPort() {
  asio::io_context io;
  udp::socket s(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  return s.local_endpoint().port();
}

// A bridge on a running I/O context, with its announcements recorded.
class NtpBridgeTest : public ::testing::Test {
 protected:
  NtpBridgeTest() {
    settings_.Address = "127.0.0.1:" + std::to_string(FreeUdpPort());
    settings_.IdleTimeout = 10s;
    settings_.WriteTimeout = 2s;
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~NtpBridgeTest() override {
    StopChannel();
    work_.reset();
    for (auto& t : threads_) t.join();
  }

  void Start() {
    NtpBridge::Callbacks callbacks;
    callbacks.startCls = [this](int port) {
      const bool refused = refuse_;
      starts_++;  // after the look at refuse_, for the tests that wait on it
      if (refused) return false;
      port_ = port;
      std::lock_guard lock(channelMutex_);
      if (!active_) active_ = connect_ = true;
      return true;
    };
    callbacks.stopCls = [this] {
      stops_++;
      std::lock_guard lock(channelMutex_);
      active_ = false;
      if (channelFd_ >= 0) ::shutdown(channelFd_, SHUT_RDWR);
    };
    bridge_ = NtpBridge::Create(io_.get_executor(), bus_, settings_, platform::log::Root(),
                                std::move(callbacks));
    bridge_->StartUp();
  }

  // Sends one datagram and waits for one answer.
  std::string Ask(udp::socket& client, const std::string& request) {
    client.send_to(asio::buffer(request), UdpEndpoint());
    return Receive(client);
  }

  // Waits for one datagram.
  std::string Receive(udp::socket& client) {
    std::string answer(4096, '\0');
    pollfd wait{client.native_handle(), POLLIN, 0};
    if (::poll(&wait, 1, 10000) != 1) return "no answer";
    boost::system::error_code ec;
    const auto n = client.receive(asio::buffer(answer), 0, ec);
    return ec ? "error: " + ec.message() : answer.substr(0, n);
  }

  udp::endpoint UdpEndpoint() const {
    return {asio::ip::make_address("127.0.0.1"),
            static_cast<unsigned short>(std::stoi(settings_.Address.substr(10)))};
  }

  // The NTP profile's channel as the connector runs it: connects to the
  // loopback port when started, closes its connection when stopped, and
  // answers each request with "answer:" and the request. With `gather`, it
  // collects that many bytes of requests instead and sends them back in one
  // write, as a server's answers that reach the bridge together.
  void RunEchoChannel(std::size_t gather = 0) {
    channel_ = std::thread([this, gather] {
      while (!quit_) {
        bool start = false;
        {
          std::lock_guard lock(channelMutex_);
          std::swap(start, connect_);
        }
        if (!start) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        asio::io_context io;
        tcp::socket s(io);
        boost::system::error_code ec;
        s.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_.load())},
                  ec);
        if (ec) continue;
        {
          std::lock_guard lock(channelMutex_);
          channelFd_ = s.native_handle();
        }
        char buf[4096];
        std::string gathered;
        while (true) {
          const auto n = s.read_some(asio::buffer(buf), ec);
          if (ec) break;
          received_ += n;
          if (gather > 0) {
            gathered.append(buf, n);
            if (gathered.size() >= gather) asio::write(s, asio::buffer(gathered), ec);
            continue;
          }
          // Long requests are answered with their length, so the answer fits
          // in one read of the bridge.
          const std::string request(buf, n);
          asio::write(s, asio::buffer("answer:" + (n > 100 ? std::to_string(n) : request)), ec);
        }
        std::lock_guard lock(channelMutex_);
        channelFd_ = -1;
      }
    });
  }
  void StopChannel() {
    if (bridge_) bridge_->ShutDown();
    bridge_.reset();
    quit_ = true;
    if (channel_.joinable()) channel_.join();
  }

  testsupport::log::LogCapture capture_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      io_.get_executor()};
  std::vector<std::thread> threads_;
  std::shared_ptr<platform::bus::Bus> bus_ = std::make_shared<platform::bus::Bus>();
  config::NtpConfiguration settings_;
  std::shared_ptr<NtpBridge> bridge_;
  std::atomic<int> starts_{0}, stops_{0}, port_{0};
  std::atomic<std::size_t> received_{0};
  std::thread channel_;
  std::mutex channelMutex_;
  bool active_ = false, connect_ = false;
  int channelFd_ = -1;
  std::atomic<bool> quit_{false};
  std::atomic<bool> refuse_{false};  // startCls answers false
};

TEST_F(NtpBridgeTest, ARequestStartsTheChannelAndTheAnswerGoesToTheLatestSender) {
  Start();
  RunEchoChannel();
  asio::io_context io;
  udp::socket a(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  udp::socket b(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  EXPECT_EQ(Ask(a, "first"), "answer:first");
  EXPECT_EQ(port_, bridge_->LoopbackPort());
  EXPECT_EQ(Ask(b, "second"), "answer:second");
  EXPECT_EQ(Ask(a, "third"), "answer:third");
  EXPECT_EQ(starts_, 3);  // every request announces the channel
  // A datagram longer than an NTP buffer reaches the channel cut to 2048 bytes.
  EXPECT_EQ(Ask(a, std::string(3000, 'x')), "answer:2048");

  // The end closes the loopback connection; stopping the channel is left to
  // the caller.
  StopChannel();
  EXPECT_EQ(stops_, 0);
  std::lock_guard lock(channelMutex_);
  EXPECT_EQ(channelFd_, -1);
  EXPECT_TRUE(capture_.Find("Closing the NTP listener"));
}

TEST_F(NtpBridgeTest, ARequestWhoseChannelMayNotStartIsDropped) {
  Start();
  RunEchoChannel();
  asio::io_context io;
  udp::socket a(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  refuse_ = true;
  for (int i = 0; i < 5; ++i) a.send_to(asio::buffer(std::string(48, 'x')), UdpEndpoint());
  for (int i = 0; i < 1000 && starts_ < 5; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(starts_, 5);
  refuse_ = false;
  // Only the request after the refusals reaches the channel.
  EXPECT_EQ(Ask(a, "late"), "answer:late");
  EXPECT_EQ(received_, 4u);
  EXPECT_EQ(starts_, 6);
}

TEST_F(NtpBridgeTest, IdleTimeOutStopsTheChannelAndTheNextRequestStartsItAgain) {
  settings_.IdleTimeout = 300ms;
  Start();
  RunEchoChannel();
  asio::io_context io;
  udp::socket a(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  EXPECT_EQ(Ask(a, "one"), "answer:one");
  ASSERT_TRUE(capture_.WaitFor("Timeout, close the NTP-CLS connection"));
  for (int i = 0; i < 1000 && stops_ == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(starts_, 1);
  // The channel would now close its connection; the next request starts it.
  EXPECT_EQ(Ask(a, "two"), "answer:two");
  EXPECT_EQ(starts_, 2);
}

TEST_F(NtpBridgeTest, AFloodWhileNoChannelIsConnectedIsBoundedByTheQueue) {
  Start();
  asio::io_context io;
  udp::socket a(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  for (int i = 0; i < 50; ++i) a.send_to(asio::buffer(std::string(48, 'r')), UdpEndpoint());
  ASSERT_TRUE(capture_.WaitFor("Dropped a NTP packet, the queue is full", 40));
  bus_->Drain();
  RunEchoChannel();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (received_ < 480 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(received_, 480u);  // the ten queued requests, nothing more
}

TEST_F(NtpBridgeTest, AnswersThatArriveTogetherReachTheClientOneDatagramEach) {
  Start();
  asio::io_context io;
  udp::socket a(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  // Three requests wait while the channel is not yet connected; their
  // answers then come back in one read of the loopback connection.
  for (char c : {'a', 'b', 'c'}) a.send_to(asio::buffer(std::string(48, c)), UdpEndpoint());
  ASSERT_TRUE(capture_.WaitFor("Got a Request from event bus", 3));
  RunEchoChannel(3 * 48);
  for (char c : {'a', 'b', 'c'}) EXPECT_EQ(Receive(a), std::string(48, c));
}

TEST_F(NtpBridgeTest, AnEndedBridgeFreesItsAddressForTheNext) {
  for (int round = 0; round < 3; ++round) {
    Start();
    EXPECT_GT(bridge_->LoopbackPort(), 0);
    bridge_->ShutDown();
    bridge_.reset();
  }
  EXPECT_EQ(capture_.Count("Listen for incomming NTP"), 3);
  EXPECT_EQ(capture_.Count("Could not open the listen socket for NTP"), 0);
  EXPECT_EQ(stops_, 0);  // nothing was announced, so nothing is stopped
  // Requests after the end reach no bridge.
  bus_->Publish(kNtpRequestTopic, std::string("late"));
  bus_->Drain();
  EXPECT_EQ(starts_, 0);
}

// accept(2) failing for want of descriptors is logged and retried: the
// channel's connection is taken once descriptors are free again.
TEST_F(NtpBridgeTest, TheLoopbackListenerOutOfDescriptorsAcceptsAgainLater) {
  if (!testsupport::NoFreeDescriptors::Possible())
    GTEST_SKIP() << "the sanitizers need descriptors";
  Start();
  asio::io_context io;
  udp::socket a(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket channel(io);
  channel.open(tcp::v4());
  {
    testsupport::NoFreeDescriptors exhausted;
    channel.connect(
        {asio::ip::address_v4::loopback(), static_cast<unsigned short>(bridge_->LoopbackPort())});
    ASSERT_TRUE(capture_.WaitFor("Error accepting a NTP-CLS connection", 2, 10s));
    a.send_to(asio::buffer(std::string("request")), UdpEndpoint());
    ASSERT_TRUE(capture_.WaitFor("Got a Request from event bus"));
  }
  std::string got(7, '\0');
  asio::read(channel, asio::buffer(got));
  EXPECT_EQ(got, "request");
}

TEST_F(NtpBridgeTest, AnAddressThatCannotBeOpenedLeavesOnlyTheLoopbackSide) {
  // Ports out of range are refused, not wrapped (106087 would listen on 40551,
  // 65536 on a port of the system's choice).
  const std::pair<std::string, std::string> cases[] = {
      {"no-such-host.invalid:123", ""},
      {"127.0.0.1:106087", "invalid port \"106087\": out of range 0-65535"},
      {"127.0.0.1:65536", "invalid port \"65536\": out of range 0-65535"},
      {"127.0.0.1:", "missing port"},
  };
  for (const auto& [address, error] : cases) {
    SCOPED_TRACE(address);
    testsupport::log::LogCapture capture;
    settings_.Address = address;
    Start();
    const auto line = capture.Find("Could not resolve the local address for  NTP");
    ASSERT_TRUE(line);
    if (!error.empty()) {
      EXPECT_EQ(testsupport::log::PairText(*line, "err"), error);
    }
    EXPECT_FALSE(capture.Find("Listen for incomming NTP"));
    EXPECT_GT(bridge_->LoopbackPort(), 0);
    bridge_->ShutDown();
    bridge_.reset();
  }
}

}  // namespace
}  // namespace orvane::services::ntp
