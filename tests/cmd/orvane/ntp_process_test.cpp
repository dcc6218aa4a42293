// The built service as an NTP client on the local network sees it: chronyd
// asks `ntp.address`, the plain NTP profile's channel carries the request
// through the simulated gateway to a real NTP server (chronyd) on the HAN
// side, and the answer comes back. The channel ends after the idle time-out
// and starts again with the next request; one that runs already (started at
// start-up or activated) carries the requests too.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

#include "support/chrony/chrony.h"
#include "support/curl/curl.h"
#include "support/gatewaysim/gateway_sim.h"
#include "support/peers/peers.h"
#include "support/process/process.h"
#include "support/servicedir/service_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace chrony = testsupport::chrony;

// A real NTP server (chronyd) on the HAN side behind the simulated gateway,
// and the service's folders with its NTP profile and ntp.address.
struct NtpPath {
  NtpPath(const std::string& startType, const std::string& extra) {
    dir.AddNtpProfile("ntp", han.Port(), startType);
    dir.WriteProperties(gateway.Port(), "ntp.enable=true\nntp.address=" + address + ":" +
                                            std::to_string(port) + "\n" + extra);
  }
  std::string Context(const testsupport::Child& service) const {
    return service.Output() + "\n" + ntpServer.Output();
  }
  // Asks ntp.address as an NTP client and checks the answer: the server
  // serves this machine's own clock, so a correct answer shows an offset near
  // zero (what the path's uneven delays leave of it).
  void ExpectTheTime(const testsupport::Child& service,
                     std::chrono::seconds limit = std::chrono::seconds(40)) const {
    const auto measured = chrony::Measure(address, port, limit);
    ASSERT_TRUE(measured.offsetSeconds) << measured.output << Context(service);
    EXPECT_LT(std::abs(*measured.offsetSeconds), 1.0) << measured.output;
  }

  chrony::Server ntpServer;
  testsupport::peers::TcpToUdpAdapter han{ntpServer.Port()};
  testsupport::gatewaysim::GatewaySim gateway;
  testsupport::ServiceDir dir;
  const std::string address = "127.0.0.1";
  const std::uint16_t port = chrony::FreeUdpPort(address);
};

TEST(NtpProcess, AnNtpClientGetsTheTimeOfTheHanServerAndTheChannelRestartsAfterIdling) {
  NtpPath path("MANUAL", "ntp.idletimeout=3s\n");
  testsupport::Child service(path.dir.Args(ORVANE_BINARY));
  ASSERT_TRUE(service.WaitForOutput("Listen for incomming NTP")) << service.Output();

  path.ExpectTheTime(service);
  const int links = path.gateway.Connections();
  EXPECT_GE(links, 1);
  EXPECT_GE(path.han.Connections(), 1);

  // Without requests the bridge stops the channel: its gateway link ends.
  EXPECT_TRUE(path.gateway.WaitClosed(links, 30000)) << path.Context(service);

  path.ExpectTheTime(service);
  EXPECT_GT(path.gateway.Connections(), links);

  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0) << service.Output();
}

// However the NTP profile's channel started, at start-up (AUTO) or by an
// activation (MANUAL), it carries the requests of NTP clients: its local peer
// is the bridge, not the profile's own.
TEST(NtpProcess, AnNtpProfileThatRunsAlreadyAnswersAtOnce) {
  for (const std::string type : {"AUTO", "MANUAL"}) {
    SCOPED_TRACE(type);
    NtpPath path(type, "");
    testsupport::Child service(path.dir.Args(ORVANE_BINARY));
    ASSERT_TRUE(service.WaitForOutput("Serving orvane at")) << service.Output();
    if (type == "MANUAL") {
      const auto activated = testsupport::Curl(
          {"http://127.0.0.1:" + std::to_string(testsupport::ServingPort(service)) +
           "/config/communication/ntp/activate/true"});
      ASSERT_EQ(activated.status, 200) << activated.body;
    }
    // The channel runs: through the gateway, towards the bridge.
    ASSERT_TRUE(service.WaitForOutput("Got a connection for NTP-CLS")) << path.Context(service);
    path.ExpectTheTime(service, 20s);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0) << service.Output();
  }
}

}  // namespace
}  // namespace orvane
