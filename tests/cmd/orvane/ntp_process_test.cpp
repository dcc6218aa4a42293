// The built service as an NTP client on the local network sees it: chronyd
// asks `ntp.address`, the plain NTP profile's channel carries the request
// through the simulated gateway to a real NTP server (chronyd) on the HAN
// side, and the answer comes back. The channel ends after the idle time-out
// and starts again with the next request.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

#include "support/chrony/chrony.h"
#include "support/gatewaysim/gateway_sim.h"
#include "support/peers/peers.h"
#include "support/process/process.h"
#include "support/servicedir/service_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace chrony = testsupport::chrony;

TEST(NtpProcess, AnNtpClientGetsTheTimeOfTheHanServerAndTheChannelRestartsAfterIdling) {
  chrony::Server ntpServer;
  testsupport::peers::TcpToUdpAdapter han(ntpServer.Port());
  testsupport::gatewaysim::GatewaySim gateway;
  testsupport::ServiceDir dir;
  dir.AddNtpProfile("ntp", han.Port());
  const std::string address = "127.0.0.1";
  const std::uint16_t port = chrony::FreeUdpPort(address);
  dir.WriteProperties(gateway.Port(), "ntp.enable=true\nntp.address=" + address + ":" +
                                          std::to_string(port) + "\nntp.idletimeout=3s\n");
  testsupport::Child service(dir.Args(ORVANE_BINARY));
  ASSERT_TRUE(service.WaitForOutput("Listen for incomming NTP")) << service.Output();
  const auto context = [&] { return service.Output() + "\n" + ntpServer.Output(); };

  // The server serves this machine's own clock: a correct answer shows an
  // offset near zero (what the path's uneven delays leave of it).
  const auto first = chrony::Measure(address, port);
  ASSERT_TRUE(first.offsetSeconds) << first.output << context();
  EXPECT_LT(std::abs(*first.offsetSeconds), 1.0) << first.output;
  const int links = gateway.Connections();
  EXPECT_GE(links, 1);
  EXPECT_GE(han.Connections(), 1);

  // Without requests the bridge stops the channel: its gateway link ends.
  EXPECT_TRUE(gateway.WaitClosed(links, 30000)) << context();

  const auto second = chrony::Measure(address, port);
  ASSERT_TRUE(second.offsetSeconds) << second.output << context();
  EXPECT_LT(std::abs(*second.offsetSeconds), 1.0) << second.output;
  EXPECT_GT(gateway.Connections(), links);

  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0) << service.Output();
}

}  // namespace
}  // namespace orvane
