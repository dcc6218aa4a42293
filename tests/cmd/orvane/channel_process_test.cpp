// The built service as a user runs it: a profile file of start type AUTO in
// the profile folder before the start carries bytes through the simulated
// gateway to a HAN echo peer and back.
#include <gtest/gtest.h>

#include <csignal>

#include "support/gatewaysim/gateway_sim.h"
#include "support/peers/peers.h"
#include "support/process/process.h"
#include "support/servicedir/service_dir.h"
#include "support/timing/timing.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(ChannelProcess, AnAutoProfileStoredBeforeTheStartCarriesMegabytesUnchanged) {
  testsupport::ServiceDir dir;
  testsupport::gatewaysim::GatewaySim gateway;
  testsupport::peers::EchoServer han;
  testsupport::peers::Listener local;
  dir.AddAutoProfile("p1", han.Port(), local.Port());
  dir.WriteProperties(gateway.Port());

  testsupport::Child child(dir.Args(ORVANE_BINARY));
  auto connection = local.Accept(30s);
  ASSERT_TRUE(connection) << child.Output();
  EXPECT_TRUE(
      testsupport::peers::EchoesUnchanged(*connection, testsupport::BulkBytes(8u << 20), 3));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.Output();
  EXPECT_TRUE(testsupport::peers::EndsWithin(*connection, 10s));
}

}  // namespace
}  // namespace orvane
