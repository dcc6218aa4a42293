// The built service with a multiplex profile stored before the start: its
// channels carry megabytes through the simulated gateway to the far-side
// peer and back, many connections at once, and serve again after the gateway
// went away and came back.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

#include "support/chrony/chrony.h"
#include "support/gatewaysim/gateway_sim.h"
#include "support/muxpeer/mux_peer.h"
#include "support/peers/peers.h"
#include "support/process/process.h"
#include "support/servicedir/service_dir.h"
#include "support/timing/timing.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testsupport::peers::ConnectWhenOpen;
using testsupport::peers::EchoesUnchanged;

std::uint16_t FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// Local clients of the active channel, each echoing `bytes` at once.
bool ConcurrentEchoes(std::uint16_t port, int clients, std::size_t bytes) {
  std::vector<std::future<bool>> results;
  for (int i = 0; i < clients; ++i) {
    results.push_back(std::async(std::launch::async, [port, bytes, i] {
      boost::asio::io_context io;
      auto socket = ConnectWhenOpen(io, port, 30s);
      return socket && EchoesUnchanged(*socket, bytes, 100 + i);
    }));
  }
  bool all = true;
  for (auto& result : results) all = result.get() && all;
  return all;
}

class MuxProcess : public ::testing::Test {
 protected:
  // Starts the service; with `ntpPort` its multiplex profile is the NTP
  // profile and relays NTP requests arriving on that UDP port.
  void Start(int ntpPort = 0) {
    active_ = FreePort();
    dir_.AddMuxProfile("mux1", peer_.Port(),
                       R"([{"cls_id":"a1","cls_type":"TCP","conn_type":"ACTIVE",)"
                       R"("dest_address":"tcp://127.0.0.1:)" +
                           std::to_string(active_) +
                           R"("},{"cls_id":"p1","cls_type":"TCP","conn_type":"PASSIVE",)"
                           R"("dest_address":"tcp://127.0.0.1:)" +
                           std::to_string(passiveDest_.Port()) + R"("}])",
                       ntpPort != 0);
    gateway_ = std::make_unique<testsupport::gatewaysim::GatewaySim>();
    dir_.WriteProperties(
        gateway_->Port(),
        ntpPort == 0 ? ""
                     : "ntp.enable=true\nntp.address=127.0.0.1:" + std::to_string(ntpPort) + "\n");
    child_ = std::make_unique<testsupport::Child>(dir_.Args(ORVANE_BINARY));
  }

  bool ActiveEcho(std::size_t bytes, std::uint32_t seed) {
    boost::asio::io_context io;
    auto socket = ConnectWhenOpen(io, active_, 30s);
    return socket && EchoesUnchanged(*socket, bytes, seed);
  }

  // The far side opens a stream for the passive channel; true when what it
  // sent came back with the same SHA-256.
  bool PassiveEcho(std::size_t bytes) {
    const int opened = peer_.Count("OPENED");
    peer_.Send(R"({"op":"open","cls":"TCP","user":"p1","device":"far","bytes":)" +
               std::to_string(bytes) + "}");
    if (!peer_.Wait("OPENED", 10s)) return false;
    for (int i = 0; i < 500 && peer_.Count("OPENED") == opened; ++i)
      std::this_thread::sleep_for(10ms);
    const std::string out = peer_.Output();
    const auto at = out.rfind("OPENED ");
    const std::string id = out.substr(at + 7, out.find('\n', at) - at - 7);
    return peer_.Wait("DONE " + id + " ok", 120s);
  }

  testsupport::ServiceDir dir_;
  testsupport::muxpeer::MuxPeer peer_;
  testsupport::peers::EchoServer passiveDest_;
  std::unique_ptr<testsupport::gatewaysim::GatewaySim> gateway_;
  std::unique_ptr<testsupport::Child> child_;
  std::uint16_t active_ = 0;
};

TEST_F(MuxProcess, ActiveAndPassiveChannelsCarryMegabytesUnchanged) {
  Start();
  ASSERT_TRUE(peer_.Wait("RX INFO flags=1 TCP/a1/", 60s)) << child_->Output();
  EXPECT_TRUE(ActiveEcho(testsupport::BulkBytes(8u << 20), 1)) << child_->Output();
  EXPECT_TRUE(PassiveEcho(testsupport::BulkBytes(6u << 20))) << peer_.Output();
  EXPECT_EQ(passiveDest_.Connections(), 1);
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(), 0) << child_->Output();
}

TEST_F(MuxProcess, FiftyLocalConnectionsShareOneChannel) {
  Start();
  ASSERT_TRUE(peer_.Wait("RX INFO flags=1 TCP/a1/", 60s)) << child_->Output();
  EXPECT_TRUE(ConcurrentEchoes(active_, 50, 256 * 1024)) << child_->Output();
  EXPECT_EQ(peer_.Count("RX OPEN"), 50);
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(), 0) << child_->Output();
}

TEST_F(MuxProcess, ChannelsServeAgainAfterTheGatewayWasAway) {
  Start();
  ASSERT_TRUE(peer_.Wait("RX INFO flags=1 TCP/a1/", 60s)) << child_->Output();
  EXPECT_TRUE(ActiveEcho(1u << 20, 1));

  // The gateway goes away (and with it the session); it comes back on the
  // same port with the same certificate.
  testsupport::TempDir keep;
  std::filesystem::copy_file(gateway_->CertificatePem(), keep.File("cert.pem"));
  std::filesystem::copy_file(gateway_->KeyPem(), keep.File("key.pem"));
  testsupport::gatewaysim::Script back;
  back.port = gateway_->Port();
  back.certificate = keep.File("cert.pem");
  back.key = keep.File("key.pem");
  gateway_.reset();
  ASSERT_TRUE(peer_.Wait("EOF", 30s));
  ASSERT_TRUE(child_->WaitForOutput("Could not connect to the smwg", 30s)) << child_->Output();
  gateway_ = std::make_unique<testsupport::gatewaysim::GatewaySim>(back);

  for (int i = 0; i < 3000 && peer_.Count("CONNECTED") < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(peer_.Count("CONNECTED"), 2) << child_->Output();
  for (int i = 0; i < 3000 && peer_.Count("RX INFO flags=1 TCP/a1/") < 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ActiveEcho(2u << 20, 2)) << child_->Output();
  EXPECT_TRUE(PassiveEcho(2u << 20)) << peer_.Output();
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(), 0) << child_->Output();
}

// chrony as the local NTP client, asking the service's relay; a chrony server
// answers behind the far side. Neither touches the clock: the server runs
// without clock control (-x), the client only prints the offset (-Q).
TEST_F(MuxProcess, NtpGoesThroughTheSessionBetweenTwoChronys) {
  testsupport::chrony::Server server;
  const std::uint16_t serverPort = server.Port();
  const std::uint16_t relay = testsupport::chrony::FreeUdpPort("127.0.0.1");
  Start(relay);
  ASSERT_TRUE(peer_.Wait("RX INFO", 60s)) << child_->Output();
  ASSERT_TRUE(child_->WaitForOutput("Listen for incomming NTP", 30s)) << child_->Output();
  peer_.Send(R"({"op":"ntpreply","mode":"forward","port":)" + std::to_string(serverPort) + "}");

  const auto measured = testsupport::chrony::Measure("127.0.0.1", relay);
  EXPECT_TRUE(measured.offsetSeconds) << measured.output << server.Output();
  EXPECT_GE(peer_.Count("NTP-SERVER-ANSWER"), 1);
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(), 0) << child_->Output();
}

}  // namespace
}  // namespace orvane
