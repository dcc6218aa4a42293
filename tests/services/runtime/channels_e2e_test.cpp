// The whole runtime with the real connector: a stored AUTO profile drives a
// channel through the simulated gateway to a HAN echo peer; saving and
// deleting the profile restart and stop it; the state follows the link.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "services/profiles/profile_file.h"
#include "services/runtime/runtime.h"
#include "support/gatewaysim/gateway_sim.h"
#include "support/log/capture.h"
#include "support/peers/peers.h"
#include "support/process/process.h"

namespace orvane::services::runtime {
namespace {

using namespace std::chrono_literals;
namespace peers = testsupport::peers;
using control::models::CommunicationProfile;

// The name is always p1, so saving this again replaces the stored profile. value() throws if the
// JSON did not decode.
CommunicationProfile AutoProfile(int hanPort, int localPort) {
  return CommunicationProfile::UnmarshalBinary(
             R"({"han_peer":{"dest_address":"tcp://127.0.0.1:)" + std::to_string(hanPort) +
             R"(","ext_cert":"AUTO","int_cert":"own"},"local_peer":{"dest_address":)"
             R"("tcp://127.0.0.1:)" +
             std::to_string(localPort) + R"("},"name":"p1","retry_times":[1],"start_type":"AUTO"})")
      .value();
}

// Polls up to 1000 times, 20 ms apart, which is about 20 seconds, and returns as soon as the check
// holds.
bool Eventually(const std::function<bool()>& check) {
  for (int i = 0; i < 1000; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ChannelsEndToEnd, AStoredAutoProfileCarriesBytesAndFollowsItsProfile) {
  testsupport::log::LogCapture capture;
  testsupport::TempDir dir;
  for (const char* sub : {"profiles", "keys", "db"})
    std::filesystem::create_directory(dir.File(sub));
  testsupport::gatewaysim::GatewaySim gateway;
  peers::EchoServer han;
  peers::Listener local;
  // The file is written before the runtime starts, so the profile is present from the first load.
  testsupport::WriteFile(dir.File("profiles/p1.json"),
                         profiles::EncodeProfileFile(AutoProfile(han.Port(), local.Port())));

  auto config = std::make_shared<config::Configuration>();
  config->CommunicationProfilePath = dir.File("profiles").string();
  config->KeystorePath = dir.File("keys").string();
  config->LogbookDbPath = dir.File("db/logbooks.data").string();
  config->SecondaryFile = dir.File("orvane.properties").string();
  config->SmgwPort = gateway.Port();
  config->Ntp.Enable = false;
  // SetSmgwHost returns an error value, and an empty one means the host was accepted.
  ASSERT_FALSE(config->SetSmgwHost("127.0.0.1"));
  auto bus = std::make_shared<platform::bus::Bus>();
  auto rt = NewRuntime(bus, config, std::stop_token());
  ASSERT_TRUE(rt) << rt.error().Text();
  // The "own" certificate is created before StartUp, and the profile's int_cert names it.
  ASSERT_TRUE((*rt)->CertificateManager->CreateCertificate("own"));
  (*rt)->StartUp();

  // Rereads the profile each time and lets the connector fill in its State. A missing profile
  // yields a default state.
  const auto state = [&] {
    auto p = (*rt)->CommunicationProfileService->GetProfile("p1");
    if (!p) return control::models::CommunicationProfileState{};
    (*rt)->ConnectorService->UpdateState(*p);
    return *p->State;
  };
  auto first = local.Accept(30s);
  ASSERT_TRUE(first) << "the channel never reached its local peer";
  EXPECT_TRUE(Eventually([&] { return state().Connected == true; }));
  // 4 MiB must come back unchanged through the gateway and the HAN echo peer.
  EXPECT_TRUE(peers::EchoesUnchanged(*first, 4u << 20, 1));

  // A save restarts the channel: the old link ends, a new one comes up.
  ASSERT_FALSE(
      (*rt)->CommunicationProfileService->SaveProfile(AutoProfile(han.Port(), local.Port())));
  // Saving identical content still restarts the channel: the first link ends and a second accept
  // arrives, and the echo peer counts two connections.
  EXPECT_TRUE(peers::EndsWithin(*first, 30s));
  auto second = local.Accept(30s);
  ASSERT_TRUE(second);
  EXPECT_TRUE(peers::EchoesUnchanged(*second, 1u << 20, 2));
  EXPECT_EQ(han.Connections(), 2);

  // A delete stops it for good.
  ASSERT_FALSE((*rt)->CommunicationProfileService->DeleteProfile("p1"));
  EXPECT_TRUE(peers::EndsWithin(*second, 30s));
  // After the delete the service no longer has p1, so a fresh copy is given to UpdateState. No
  // accept within 1.5 s shows that the channel did not come back.
  auto p = AutoProfile(han.Port(), local.Port());
  (*rt)->ConnectorService->UpdateState(p);
  EXPECT_EQ(p.State->Active, false);
  EXPECT_EQ(p.State->Connected, false);
  EXPECT_FALSE(local.Accept(1500ms));
  (*rt)->ShutDown();
}

}  // namespace
}  // namespace orvane::services::runtime
