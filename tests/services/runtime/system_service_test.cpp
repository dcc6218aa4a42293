/*
 * Tests SystemService with a Configuration whose secondary settings file sits in a fresh temporary
 * folder and whose device ID is fixed. This lets the reported information and the saved address be
 * checked against known values and against the file's text.
 */
#include "services/runtime/system_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process/process.h"

namespace orvane::services::runtime {
namespace {

using testing::HasSubstr;

class SystemServiceTest : public testing::Test {
 protected:
  // service_ is already built when this body runs, but it shares config_, so these values land in
  // the very object it was given.
  SystemServiceTest() {
    config_->SecondaryFile = dir_.File("orvane.properties").string();
    config_->DeviceID = "DEV-42";
  }

  testsupport::TempDir dir_;
  // config_ is declared before service_ so that it exists when service_ is initialised with it.
  std::shared_ptr<config::Configuration> config_ = std::make_shared<config::Configuration>();
  SystemService service_{config_, platform::log::Root()};
};

TEST_F(SystemServiceTest, InformationNamesTheDeviceAndTheCurrentGateway) {
  const auto info = service_.SystemInformation();
  EXPECT_EQ(info.Name, "orvane");
  EXPECT_EQ(info.Version, "2.6-248");
  EXPECT_EQ(info.Serial, "DEV-42");
  EXPECT_EQ(info.SmgwAddress, config_->SmgwHost());
}

TEST_F(SystemServiceTest, SavedAddressShowsAtOnceAndLandsInTheSecondaryFile) {
  // A falsy result is success; the new address is visible at once through both getters and is
  // written to the secondary file as a properties line.
  ASSERT_FALSE(service_.SaveSystemSettings({"127.0.0.7"}));
  EXPECT_EQ(service_.SystemSettings().SmgwAddress, "127.0.0.7");
  EXPECT_EQ(service_.SystemInformation().SmgwAddress, "127.0.0.7");
  EXPECT_THAT(testsupport::ReadFile(config_->SecondaryFile),
              HasSubstr("smgw.ip.address = 127.0.0.7\n"));
}

TEST_F(SystemServiceTest, RefusedAddressLeavesTheSettingAsItWas) {
  const auto before = service_.SystemSettings().SmgwAddress;
  // A truthy result means refusal: both a malformed address and no address at all are refused, and
  // neither changes the setting.
  EXPECT_TRUE(service_.SaveSystemSettings({"not an address"}));
  EXPECT_TRUE(service_.SaveSystemSettings({std::nullopt}));
  EXPECT_EQ(service_.SystemSettings().SmgwAddress, before);
}

}  // namespace
}  // namespace orvane::services::runtime
