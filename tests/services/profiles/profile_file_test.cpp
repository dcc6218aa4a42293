#include "services/profiles/profile_file.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace orvane::services::profiles {
namespace {

TEST(ProfileFile, EncodesMembersInFileOrderWithHtmlCharactersEscaped) {
  auto p = Mux("heat<&>", {Entry("meter", "7", "ACTIVE", "tcp://127.0.0.1:8080")});
  (*p.MuxProfiles)[0].ExtCert = "ab";
  p.UseForNtp = true;
  control::models::CommunicationProfileState state;
  state.Active = false;
  state.SessionTimer = 12;
  p.State = state;
  EXPECT_EQ(EncodeProfileFile(p),
            R"({"han_peer":{"dest_address":"tcp://127.0.0.2:8000","ext_cert":"AUTO",)"
            R"("int_cert":"own"},"local_peer":{"dest_address":"tcp://127.0.0.1:9000"},)"
            R"("mux_profiles":[{"cls_id":"7","cls_type":"meter","conn_type":"ACTIVE",)"
            R"("dest_address":"tcp://127.0.0.1:8080","ext_cert":"ab"}],)"
            R"("name":"heat\u003c\u0026\u003e","retry_times":[5],"start_type":"MUX_AUTO",)"
            R"("state":{"active":false,"mux_profile_states":null,"session_timer":12},)"
            R"("use_for_ntp":true})");
}

TEST(ProfileFile, WritesNullForWhatTheRecordLacksAndEmptyListsAsEmpty) {
  CommunicationProfile p;
  p.Name = "bare";
  EXPECT_EQ(EncodeProfileFile(p),
            R"({"han_peer":null,"local_peer":null,"mux_profiles":null,"name":"bare",)"
            R"("retry_times":null,"start_type":null})");
  // An empty list is written as one, and read back as one.
  p.RetryTimes = std::vector<std::int32_t>{};
  p.MuxProfiles.emplace();
  const std::string empty = EncodeProfileFile(p);
  EXPECT_EQ(empty, R"({"han_peer":null,"local_peer":null,"mux_profiles":[],"name":"bare",)"
                   R"("retry_times":[],"start_type":null})");
  EXPECT_EQ(CommunicationProfile::UnmarshalBinary(empty)->MuxProfiles,
            std::vector<control::models::MultiplexProfile>{});
}

TEST(ProfileFile, TheFileNameIsThePlainNameAndJson) {
  // Non-ASCII names pass unchanged; only the dot and slash cases below are refused.
  EXPECT_EQ(*ProfileFileName(Plain("Wärme.1")), "Wärme.1.json");
  for (const char* bad : {"..", ".", "a/b", "../../etc/x", ""}) {
    EXPECT_FALSE(ProfileFileName(Plain(bad))) << bad;
  }
  EXPECT_FALSE(ProfileFileName(CommunicationProfile{}));
}

}  // namespace
}  // namespace orvane::services::profiles
