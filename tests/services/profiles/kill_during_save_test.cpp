// Kills a process in the middle of its profile saves: the file holds the old
// or the new content, never a part, and the next start loads it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "services/profiles/profile_file.h"
#include "services/profiles/profile_service.h"
#include "support/process/process.h"

namespace orvane::services::profiles {
namespace {

using testsupport::Child;
using testsupport::ReadFile;
using testsupport::TempDir;

TEST(KillDuringSave, TheFileIsAlwaysTheOldOrTheNewProfile) {
  TempDir dir;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(5, 150);
  int leftovers = 0;
  for (int round = 0; round < 12; ++round) {
    {
      Child child({SAVE_LOOP_BINARY, dir.Path().string()});
      ASSERT_TRUE(child.WaitForOutput("saving")) << child.Errors();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
      child.Signal(SIGKILL);
      ASSERT_EQ(child.Wait(), 128 + SIGKILL);
    }
    const std::string content = ReadFile(dir.File("p1.json"));
    auto profile = CommunicationProfile::UnmarshalBinary(content);
    ASSERT_TRUE(profile) << "round " << round << ": " << content.size() << " bytes";
    const std::string cert = profile->HanPeer->ExtCert;
    ASSERT_EQ(cert.size(), 512u * 1024) << round;
    EXPECT_TRUE(cert == std::string(cert.size(), 'a') || cert == std::string(cert.size(), 'b'));
    EXPECT_EQ(content, EncodeProfileFile(*profile));
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
      leftovers += e.path().filename() != "p1.json";
    }
    // The next start loads the folder, also with a cut-off temporary file.
    config::Configuration config;
    config.CommunicationProfilePath = dir.Path().string();
    auto bus = std::make_shared<platform::bus::Bus>();
    auto service = NewCommunicationProfileService(config, bus, logbook::LogbookLogger(5, bus));
    ASSERT_TRUE(service) << service.error().Text();
    EXPECT_EQ((*service)->ListProfiles().size(), 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
  }
  RecordProperty("rounds_with_a_cut_off_temporary_file", leftovers);
}

}  // namespace
}  // namespace orvane::services::profiles
