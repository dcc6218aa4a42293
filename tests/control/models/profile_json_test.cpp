/*
 * Checks the JSON form of CommunicationProfile and the smaller records. It covers the written key
 * order, which fields are omitted or written as null, a full round trip, and missing versus null
 * versus empty on reading. It also covers type errors at any depth and invalid UTF-8 in output. It
 * then checks the start-type and connection-type predicates, the multiplex key helpers and the
 * empty forms of the other records.
 */
#include <gtest/gtest.h>

#include <string>

#include "control/models/certificate.h"
#include "control/models/communication_profile.h"
#include "control/models/error_message.h"
#include "control/models/system.h"
#include "control/models/test_result.h"

namespace orvane::control::models {
namespace {

CommunicationProfile FullProfile() {
  CommunicationProfile profile;
  // The HAN peer sets all three fields. The local peer's empty certificate texts vanish from the
  // output.
  profile.HanPeer = CommunicationPeer{"tcp://127.0.0.23:8007", "AUTO", "me"};
  profile.LocalPeer = CommunicationPeer{"tcp://127.0.0.1:8008", "", ""};
  profile.MuxProfiles = std::vector<MultiplexProfile>{
      MultiplexProfile{"id1", "tcp", "ACTIVE", "tcp://127.0.0.1:9000", "", "alias"}};
  profile.Name = "Ärger_1";
  profile.RetryTimes = std::vector<std::int32_t>{5, 10};
  profile.StartType = "MUX_AUTO";
  profile.State =
      CommunicationProfileState{true, false, {MultiplexProfileState{"tcp|id1", 3, 1}}, 42};
  profile.UseForNtp = true;
  return profile;
}

TEST(ProfileJsonTest, WritesKeysInRecordOrder) {
  EXPECT_EQ(FullProfile().MarshalBinary(),
            R"({"han_peer":{"dest_address":"tcp://127.0.0.23:8007","ext_cert":"AUTO",)"
            R"("int_cert":"me"},"local_peer":{"dest_address":"tcp://127.0.0.1:8008"},)"
            R"("mux_profiles":[{"cls_id":"id1","cls_type":"tcp","conn_type":"ACTIVE",)"
            R"("dest_address":"tcp://127.0.0.1:9000","int_cert":"alias"}],"name":"Ärger_1",)"
            R"("retry_times":[5,10],"start_type":"MUX_AUTO","state":{"active":true,)"
            R"("connected":false,"mux_profile_states":[{"cls_key":"tcp|id1",)"
            R"("connectionsCount":3,"currentConnections":1}],"session_timer":42},)"
            R"("use_for_ntp":true})");
}

TEST(ProfileJsonTest, EmptyFieldsAreOmittedOrNull) {
  // Required fields are null; omitted-when-empty ones and an absent state vanish.
  EXPECT_EQ(CommunicationProfile{}.MarshalBinary(),
            R"({"han_peer":null,"local_peer":null,"mux_profiles":null,"name":null,)"
            R"("retry_times":null,"start_type":null})");
  CommunicationProfile profile;
  // An engaged but empty vector is written as [] rather than null.
  profile.RetryTimes.emplace();
  profile.State.emplace();
  EXPECT_EQ(profile.ToJson()["retry_times"].dump(), "[]");
  // Three-state booleans: unset is left out, false set by the service is written.
  EXPECT_EQ(profile.State->MarshalBinary(), R"({"mux_profile_states":null})");
  profile.State->Active = false;
  EXPECT_EQ(profile.State->MarshalBinary(), R"({"active":false,"mux_profile_states":null})");
}

TEST(ProfileJsonTest, RoundTripsEveryField) {
  const CommunicationProfile profile = FullProfile();
  auto back = CommunicationProfile::UnmarshalBinary(profile.MarshalBinary());
  ASSERT_TRUE(back) << back.error().Text();
  // Equality after the round trip proves every field, including the nested state, survives writing
  // and reading.
  EXPECT_EQ(*back, profile);
}

TEST(ProfileJsonTest, ReadsMissingNullAndEmptyApart) {
  auto profile = CommunicationProfile::UnmarshalBinary(
      R"({"use_for_ntp":null,"retry_times":[],"state":null,"name":null,"unknown":{"x":1},
          "mux_profiles":[null,{"cls_type":"a","cls_id":"1"},null,{"cls_type":"a","cls_id":"2"}]})");
  ASSERT_TRUE(profile) << profile.error().Text();
  // A null use_for_ntp or name reads as unset, while an empty retry_times array reads as an
  // engaged empty list.
  EXPECT_FALSE(profile->UseForNtp);
  ASSERT_TRUE(profile->RetryTimes);
  EXPECT_TRUE(profile->RetryTimes->empty());
  EXPECT_FALSE(profile->State);
  EXPECT_FALSE(profile->Name);
  EXPECT_FALSE(profile->HanPeer);
  // Null entries carry nothing and are dropped rather than kept as holes.
  ASSERT_EQ(profile->MuxProfileList().size(), 2u);
  EXPECT_EQ(profile->MuxProfileList()[1].ClsID, "2");

  auto without = CommunicationProfile::UnmarshalBinary("{}");
  ASSERT_TRUE(without);
  // An absent retry_times stays unset, unlike the [] above.
  EXPECT_FALSE(without->RetryTimes);
}

TEST(ProfileJsonTest, RejectsWrongTypesAtAnyDepth) {
  // Each is a type error: a string for an object, a number for a string, an object for an array, a
  // string in an int list, and 4294967296 beyond 32 bits. The rest are a text boolean, a number
  // for a boolean, -2147483649 below the int32 minimum, a top-level string and a truncated object.
  for (const char* json : {R"({"han_peer":"tcp://h:1"})", R"({"han_peer":{"dest_address":1}})",
                           R"({"mux_profiles":{}})", R"({"mux_profiles":[{"cls_id":5}]})",
                           R"({"retry_times":[1,"2"]})", R"({"retry_times":[4294967296]})",
                           R"({"state":{"active":"true"}})", R"({"use_for_ntp":1})",
                           R"({"state":{"mux_profile_states":[{"connectionsCount":-2147483649}]}})",
                           R"("profile")", R"({"name":"a")"}) {
    auto profile = CommunicationProfile::UnmarshalBinary(json);
    EXPECT_FALSE(profile) << json;
  }
}

TEST(ProfileJsonTest, InvalidUtf8IsReplacedNotThrown) {
  CommunicationProfile profile;
  // The byte 0xFF can never occur in valid UTF-8.
  profile.Name = "a\xFF";
  // The bad byte is written as the three bytes of the UTF-8 replacement character, and the "a"
  // before it is kept.
  EXPECT_NE(profile.MarshalBinary().find(R"("name":"a)"
                                         "\xEF\xBF\xBD"
                                         R"(")"),
            std::string::npos);
}

TEST(ProfilePredicatesTest, StartTypes) {
  struct Case {
    std::optional<std::string> start_type;
    bool tls, multiplex, auto_start;
  };
  // TLS is set for the TLS_ kinds, multiplex for the MUX kinds, and auto-start for AUTO and the
  // *_AUTO kinds. An absent start type or a lowercase spelling sets none.
  const Case cases[] = {
      {std::nullopt, false, false, false}, {"MANUAL", false, false, false},
      {"AUTO", false, false, true},        {"MUX_MANUAL", false, true, false},
      {"MUX_AUTO", false, true, true},     {"TLS_MANUAL", true, false, false},
      {"TLS_AUTO", true, false, true},     {"TLS_MUX_MANUAL", true, true, false},
      {"TLS_MUX_AUTO", true, true, true},  {"tls_mux_auto", false, false, false},
  };
  for (const Case& c : cases) {
    CommunicationProfile profile;
    profile.StartType = c.start_type;
    const std::string label = c.start_type.value_or("<absent>");
    EXPECT_EQ(profile.IsTls(), c.tls) << label;
    EXPECT_EQ(profile.IsMultiplex(), c.multiplex) << label;
    EXPECT_EQ(profile.IsAutoStart(), c.auto_start) << label;
  }
}

TEST(ProfilePredicatesTest, MultiplexLookupsAndKeys) {
  CommunicationProfile profile;
  profile.MuxProfiles = std::vector<MultiplexProfile>{
      MultiplexProfile{"1", "a|b", "PASSIVE", std::nullopt, "", ""},
      MultiplexProfile{"2", "tcp", "ACTIVE_FTP", std::nullopt, "", ""},
      MultiplexProfile{"3", "tcp", "ACTIVE", std::nullopt, "", ""}};
  // The lookup is by cls_type and returns the first match, so "2" wins over "3". An unknown type
  // gives nullptr.
  ASSERT_NE(profile.FetchMuxProfile("tcp"), nullptr);
  EXPECT_EQ(profile.FetchMuxProfile("tcp")->ClsID, "2");
  EXPECT_EQ(profile.FetchMuxProfile("udp"), nullptr);

  const MultiplexProfile& piped = profile.MuxProfileList()[0];
  // Key joins cls_type and cls_id with a '|', so a '|' inside the type makes the key ambiguous.
  EXPECT_EQ(piped.Key(), "a|b|1");
  EXPECT_TRUE(piped.IsSame("a|b", "1"));
  EXPECT_TRUE(piped.IsSame("a", "b|1"));  // the joined texts are what counts
  EXPECT_FALSE(piped.IsSame("a", "b"));
  // Two empty parts still give the separator alone.
  EXPECT_EQ(MultiplexProfile{}.Key(), "|");

  struct Case {
    std::optional<std::string> conn_type;
    bool active;
  };
  // Every ACTIVE variant counts as active; the PASSIVE variants and an absent type do not.
  const Case cases[] = {
      {"ACTIVE", true},     {"ACTIVE_FTP", true},   {"ACTIVE_HTTPS_PROXY", true},
      {"PASSIVE", false},   {"PASSIVE_FTP", false}, {"PASSIVE_HTTPS_PROXY", false},
      {std::nullopt, false}};
  for (const Case& c : cases) {
    MultiplexProfile mux;
    mux.ConnType = c.conn_type;
    EXPECT_EQ(mux.IsActive(), c.active) << c.conn_type.value_or("<absent>");
  }
}

TEST(RecordJsonTest, OtherRecordsKeepTheirKeysAndEmptyForms) {
  struct Case {
    std::string written;
    const char* want;
  };
  const Case cases[] = {
      {ErrorMessage{}.MarshalBinary(), R"({"details":null})"},
      {ErrorMessage{409, {"a"}, "conflict"}.MarshalBinary(),
       R"({"code":409,"details":["a"],"message":"conflict"})"},
      {CommunicationTestResult{}.MarshalBinary(),
       R"({"dest_address":null,"name":null,"success":null})"},
      {CommunicationTestResult{"tcp://h:1", "refused", "p1", false}.MarshalBinary(),
       R"({"dest_address":"tcp://h:1","details":"refused","name":"p1","success":false})"},
      {CertificateProfile{"a", "30"}.MarshalBinary(), R"({"alias":"a","cert_data":"30"})"},
      {CertificateInfo{}.MarshalBinary(), R"({"alias":null,"cert_info":null})"},
      {SmgwAutoState{false}.MarshalBinary(), R"({"active":false})"},
      {SmgwAutoState{}.MarshalBinary(), R"({"active":null})"},
      {SystemInformation{"n", "s", "a", "v"}.MarshalBinary(),
       R"({"name":"n","serial":"s","smgwAddress":"a","version":"v"})"},
      {SystemSettings{"127.0.0.2"}.MarshalBinary(), R"({"smgwAddress":"127.0.0.2"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.want);

  auto settings = SystemSettings::UnmarshalBinary(R"({"smgwAddress":"127.0.0.1"})");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->SmgwAddress, "127.0.0.1");
  auto state = SmgwAutoState::UnmarshalBinary(R"({"active":false})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Active, false);
  // A text "no" for a boolean is refused.
  EXPECT_FALSE(SmgwAutoState::UnmarshalBinary(R"({"active":"no"})"));
  auto message = ErrorMessage::UnmarshalBinary(R"({"details":[null,"x"]})");
  ASSERT_TRUE(message);
  // A null inside details reads as an empty string, so the list keeps its length.
  EXPECT_EQ(message->Details, (std::vector<std::string>{"", "x"}));
}

}  // namespace
}  // namespace orvane::control::models
