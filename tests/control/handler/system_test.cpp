/*
 * Checks the system handlers against `config_`. Info and settings both report the gateway address.
 * A saved address shows in info at once and is written to `SecondaryFile`. A save that cannot be
 * written answers 400 but the new address still shows. Refused addresses answer 400 with no body
 * and leave both the setting and the file unchanged.
 */
#include <gmock/gmock.h>

#include "fixture.h"

namespace orvane::control::handler {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST_F(HandlerTest, InformationAndSettingsShowTheGatewayAddress) {
  Start();
  auto answer = Get("/system/info");
  EXPECT_EQ(answer.status, 200u);
  // Name, serial and version are fixed texts; only the gateway address comes from the
  // configuration.
  EXPECT_EQ(answer.Body(), "{\"name\":\"orvane\",\"serial\":\"DEV-42\",\"smgwAddress\":\"" +
                               config_->SmgwHost() + "\",\"version\":\"2.6-248\"}\n");
  answer = Get("/system/settings");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.Body(), "{\"smgwAddress\":\"" + config_->SmgwHost() + "\"}\n");
}

TEST_F(HandlerTest, SavedGatewayAddressShowsAtOnce) {
  Start();
  auto answer = PostJson("/system/settings", R"({"smgwAddress":"127.0.0.9"})");
  EXPECT_EQ(answer.status, 204u);
  // A 204 answer has no body, so it also carries no Content-Type header.
  EXPECT_FALSE(answer.HasHeader("Content-Type"));
  EXPECT_THAT(Get("/system/info").Body(), HasSubstr("\"smgwAddress\":\"127.0.0.9\""));
  EXPECT_THAT(testsupport::ReadFile(config_->SecondaryFile), HasSubstr("127.0.0.9"));
}

TEST_F(HandlerTest, AddressThatCannotBeSavedAnswers400AndHolds) {
  // A folder at the file's path makes the write fail while everything before it succeeds.
  config_->SecondaryFile = dir_.Path().string();  // a folder: the file cannot be written
  Start();
  const auto answer = PostJson("/system/settings", R"({"smgwAddress":"127.0.0.9"})");
  EXPECT_EQ(answer.status, 400u);
  // The 400 does not undo the change: the running setting already holds the new address.
  EXPECT_THAT(Get("/system/settings").Body(), HasSubstr("\"smgwAddress\":\"127.0.0.9\""));
}

TEST_F(HandlerTest, RefusedSettingAnswers400WithoutBody) {
  Start();
  // The second text uses JSON escapes for a NUL and a newline, followed by something shaped like a
  // configuration line; it must be refused, not written.
  for (const char* address : {"not an address", R"(127.0.0.1\u0000\nserver.port = 1)"}) {
    const auto answer =
        PostJson("/system/settings", std::string(R"({"smgwAddress":")") + address + "\"}");
    EXPECT_EQ(answer.status, 400u) << address;
    EXPECT_EQ(answer.Body(), "");
    EXPECT_FALSE(answer.HasHeader("Content-Type"));
  }
  EXPECT_EQ(Get("/system/settings").Body(), "{\"smgwAddress\":\"127.0.0.1\"}\n");
  EXPECT_THAT(testsupport::ReadFile(config_->SecondaryFile), Not(HasSubstr("server.port")));
}

}  // namespace
}  // namespace orvane::control::handler
