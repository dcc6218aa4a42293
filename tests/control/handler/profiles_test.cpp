// The profile and multiplex profile handlers over the real profile service:
// the save checks in their order, the service errors and the sort orders.
#include <gmock/gmock.h>

#include "control/handler/comm_profile.h"
#include "fixture.h"
#include "services/pki/tls_pki.h"

namespace orvane::control::handler {
namespace {

using testing::HasSubstr;

class ProfileHandlerTest : public HandlerTest {
 protected:
  void SetUp() override {
    Start();
    ASSERT_TRUE(runtime_->CertificateManager->CreateCertificate("own"));
  }

  // A profile body; `extra` replaces or adds top-level keys.
  static std::string Profile(const std::string& name, const std::string& extra = "",
                             const std::string& ext_cert = "AUTO",
                             const std::string& int_cert = "own") {
    // Values are pasted in without escaping, so they must not contain quotes. Profile("a") gives
    // {"han_peer":{…,"ext_cert":"AUTO","int_cert":"own"},…,"name":"a","retry_times":[1],"start_type":"MANUAL"},
    // and `extra` goes right before the closing brace.
    return R"({"han_peer":{"dest_address":"tcp://127.0.0.1:4001","ext_cert":")" + ext_cert +
           R"(","int_cert":")" + int_cert +
           R"("},"local_peer":{"dest_address":"tcp://127.0.0.1:4002"},"name":")" + name +
           R"(","retry_times":[1],"start_type":"MANUAL")" + extra + "}";
  }
  static std::string MuxEntry(const std::string& type, const std::string& id, int port,
                              const std::string& extra = "") {
    return R"({"cls_id":")" + id + R"(","cls_type":")" + type +
           R"(","conn_type":"ACTIVE","dest_address":"tcp://127.0.0.1:)" + std::to_string(port) +
           "\"" + extra + "}";
  }
  // The exact body of a failed save check: code 422, the JSON text `details` (the literal null by
  // default), the message and a trailing newline.
  static std::string CheckBody(const std::string& message, const std::string& details = "null") {
    return "{\"code\":422,\"details\":" + details + ",\"message\":\"" + message + "\"}\n";
  }
};

TEST_F(ProfileHandlerTest, SaveChecksCertificatesInOrder) {
  // Lowercase "auto" is not taken as the AUTO marker, so it is checked as certificate data and
  // fails.
  auto answer = PostJson("/config/communication", Profile("a", "", "auto"));
  EXPECT_EQ(answer.status, 422u);
  auto json = models::ParseJson(answer.Body());
  EXPECT_EQ((*json)["message"], "The external certificate is not ok");
  // The external failure carries one detail entry; only its count is pinned, not its text.
  EXPECT_EQ((*json)["details"].size(), 1u);

  // With a valid external marker, an unknown internal alias fails next, and this failure has null
  // details.
  answer = PostJson("/config/communication", Profile("a", "", "AUTO", "unknown"));
  EXPECT_EQ(answer.Body(), CheckBody("The internal certificate is not ok"));

  // TLS start types use the TLS client certificate whatever int_cert says.
  answer = PostJson("/config/communication", Profile("a", R"(,"start_type":"TLS_AUTO")"));
  EXPECT_EQ(answer.Body(), CheckBody("The internal certificate is not ok"));
  // Once the TLS client alias exists, the same TLS_AUTO body saves even though its int_cert still
  // names "own".
  ASSERT_TRUE(
      runtime_->CertificateManager->CreateCertificate(std::string(services::pki::kTlsClientAlias)));
  EXPECT_EQ(PostJson("/config/communication", Profile("a", R"(,"start_type":"TLS_AUTO")")).status,
            204u);

  // A real certificate passes the external check.
  const auto own = Get("/certificates/own");
  // The certificate data as the service returns it for "own" is fed back as the external
  // certificate.
  const std::string hex = (*models::ParseJson(own.Body()))["cert_data"];
  EXPECT_EQ(PostJson("/config/communication", Profile("b", "", hex)).status, 204u);
}

TEST_F(ProfileHandlerTest, OnlyOneNtpProfile) {
  // The first profile that asks for NTP is accepted.
  EXPECT_EQ(PostJson("/config/communication", Profile("a", R"(,"use_for_ntp":true)")).status, 204u);
  // A second profile asking for NTP is refused while "a" still holds it.
  EXPECT_EQ(PostJson("/config/communication", Profile("b", R"(,"use_for_ntp":true)")).Body(),
            CheckBody("Only one NTP profile is allowed"));
  // Saving the NTP holder itself again is not counted as a second one.
  EXPECT_EQ(PostJson("/config/communication", Profile("a", R"(,"use_for_ntp":true)")).status, 204u);
  // A profile without the flag is unaffected by the rule.
  EXPECT_EQ(PostJson("/config/communication", Profile("b")).status, 204u);
}

TEST_F(ProfileHandlerTest, ActiveMultiplexPortsMustDiffer) {
  // Opens the mux_profiles array; each body closes it with "]".
  const std::string mux = R"(,"start_type":"MUX_MANUAL","mux_profiles":[)";
  EXPECT_EQ(
      PostJson("/config/communication", Profile("m", mux + MuxEntry("t", "1", 5001) + "]")).status,
      204u);
  // The port check spans profiles: "n" is refused for port 5001 of "m" even though its type
  // differs.
  EXPECT_EQ(
      PostJson("/config/communication", Profile("n", mux + MuxEntry("u", "1", 5001) + "]")).Body(),
      CheckBody("An active ip port of one multiplex profile in the profile is already in use"));
  // Adding a new entry to "m" on a port already used there is refused with its own message.
  EXPECT_EQ(PostJson("/config/mux/m", MuxEntry("u", "2", 5001)).Body(),
            CheckBody("The ip port of the profile is already in use"));
  // Saving the owner of the port again passes.
  EXPECT_EQ(PostJson("/config/mux/m", MuxEntry("t", "1", 5001)).status, 204u);
}

TEST_F(ProfileHandlerTest, ListedByNameInByteOrderFetchedAndActivated) {
  // Saved out of order, with mixed case and a shared prefix, to exercise the sort.
  for (const char* name : {"b", "B", "a", "ab"}) {
    ASSERT_EQ(PostJson("/config/communication", Profile(name)).status, 204u) << name;
  }
  auto answer = Get("/config/communication");
  ASSERT_EQ(answer.status, 200u);
  std::vector<std::string> names;
  const auto profiles = models::ParseJson(answer.Body());
  for (const auto& profile : *profiles) names.push_back(profile["name"]);
  // Byte order puts uppercase before lowercase and a prefix before its longer forms.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b"}));
  // Every answer carries the connector's state of the profile: none runs here.
  for (const auto& profile : *profiles) {
    EXPECT_EQ(profile["state"]["active"], false) << profile.dump();
    EXPECT_EQ(profile["state"]["connected"], false) << profile.dump();
  }

  // In the sorted list "a" is at index 1, and fetching it alone gives the same JSON plus a
  // newline.
  EXPECT_EQ(Get("/config/communication/a").Body(), (*profiles)[1].dump() + "\n");
  EXPECT_EQ(Get("/config/communication/c").status, 404u);
  // Activation answers 200 with the profile itself.
  answer = Get("/config/communication/a/activate/on");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_THAT(answer.Body(), HasSubstr("\"name\":\"a\""));
  // The channel starts on the bus worker, so the answer may or may not see it
  // running yet; either way it carries the state.
  const auto activated = models::ParseJson(answer.Body());
  ASSERT_TRUE(activated);
  EXPECT_TRUE((*activated)["state"]["active"].is_boolean()) << answer.Body();
  // Activating a name that does not exist is 404, like fetching it.
  EXPECT_EQ(Get("/config/communication/c/activate/on").status, 404u);
}

TEST_F(ProfileHandlerTest, AnEmptyMultiplexListStaysEmptyAndAMissingOneNull) {
  ASSERT_EQ(PostJson("/config/communication", Profile("empty", R"(,"mux_profiles":[])")).status,
            204u);
  ASSERT_EQ(PostJson("/config/communication", Profile("none")).status, 204u);
  // Pairs each profile name with the form its list must keep: "empty" keeps [] and "none" keeps
  // null.
  for (const auto& [name, list] : {std::pair{"empty", "[]"}, {"none", "null"}}) {
    // The trailing comma makes the match end at the value, so "[]" and "null" must be followed
    // directly by the next key.
    const std::string member = std::string("\"mux_profiles\":") + list + ",";
    EXPECT_THAT(Get(std::string("/config/communication/") + name).Body(), HasSubstr(member));
    // The stored file, `<name>.json` under CommunicationProfilePath, must keep the same form as
    // the answer.
    EXPECT_THAT(testsupport::ReadFile(std::filesystem::path(config_->CommunicationProfilePath) /
                                      (std::string(name) + ".json")),
                HasSubstr(member));
  }
}

TEST_F(ProfileHandlerTest, DeleteAndTest) {
  // Deleting or testing a profile that was never saved is 404.
  EXPECT_EQ(Send({"DELETE", "/config/communication/a"}).status, 404u);
  EXPECT_EQ(Get("/config/communication/a/test").status, 404u);
  ASSERT_EQ(PostJson("/config/communication", Profile("a")).status, 204u);
  const auto answer = Get("/config/communication/a/test");
  EXPECT_EQ(answer.status, 200u);
  // The test answer reports the local peer's address, port 4002, not the HAN peer's.
  EXPECT_THAT(answer.Body(), HasSubstr("\"dest_address\":\"tcp://127.0.0.1:4002\""));
  EXPECT_EQ(Send({"DELETE", "/config/communication/a"}).status, 204u);
  // A second delete finds nothing and is 404 again.
  EXPECT_EQ(Send({"DELETE", "/config/communication/a"}).status, 404u);
}

TEST_F(ProfileHandlerTest, MultiplexEntriesOfAProfile) {
  ASSERT_EQ(PostJson("/config/communication", Profile("plain")).status, 204u);
  ASSERT_EQ(PostJson("/config/communication", Profile("m", R"(,"start_type":"MUX_AUTO")")).status,
            204u);
  // The checks come before the profile is looked up.
  EXPECT_EQ(PostJson("/config/mux/none", MuxEntry("t", "1", 5001, R"(,"int_cert":"x")")).Body(),
            CheckBody("The internal certificate is not ok"));
  // With valid content, the missing profile shows as 404.
  EXPECT_EQ(PostJson("/config/mux/none", MuxEntry("t", "1", 5001)).status, 404u);
  // "plain" is MANUAL, not a multiplex profile, so its entries answer 409 instead of 404.
  EXPECT_EQ(PostJson("/config/mux/plain", MuxEntry("t", "1", 5001)).status, 409u);
  // An entry with ext_cert AUTO fails a save check (422).
  EXPECT_EQ(PostJson("/config/mux/m", MuxEntry("t", "1", 5001, R"(,"ext_cert":"AUTO")")).status,
            422u);
  // All entries share cls_id "1"; the types differ, so each is a separate entry.
  for (const auto& [type, port] : {std::pair{"b", 5002}, {"B", 5003}, {"a", 5004}, {"ab", 5005}}) {
    ASSERT_EQ(PostJson("/config/mux/m", MuxEntry(type, "1", port)).status, 204u) << type;
  }
  auto answer = Get("/config/mux/m");
  ASSERT_EQ(answer.status, 200u);
  std::vector<std::string> types;
  const auto entries = models::ParseJson(answer.Body());
  for (const auto& entry : *entries) types.push_back(entry["cls_type"]);
  // Entries are listed by cls_type in byte order, the same order as profile names.
  EXPECT_EQ(types, (std::vector<std::string>{"B", "a", "ab", "b"}));
  EXPECT_EQ(Get("/config/mux/plain").status, 409u);
  EXPECT_EQ(Get("/config/mux/none").status, 404u);

  // Entries are addressed by type, then id. The answer holds no int_cert or ext_cert because the
  // entry set none.
  EXPECT_EQ(
      Get("/config/mux/m/a/1").Body(),
      R"({"cls_id":"1","cls_type":"a","conn_type":"ACTIVE","dest_address":"tcp://127.0.0.1:5004"})"
      "\n");
  EXPECT_EQ(Get("/config/mux/m/a/2").status, 404u);
  EXPECT_EQ(Get("/config/mux/plain/a/1").status, 409u);
  // "false" is accepted as an activation value here and answers 200 with the entry.
  answer = Get("/config/mux/m/a/1/activate/false");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_THAT(answer.Body(), HasSubstr("\"cls_type\":\"a\""));
  EXPECT_EQ(Send({"DELETE", "/config/mux/m/a/1"}).status, 204u);
  EXPECT_EQ(Get("/config/mux/m/a/1").status, 404u);
  // Deleting entries of a non-multiplex profile is a conflict, like listing them.
  EXPECT_EQ(Send({"DELETE", "/config/mux/plain/a/1"}).status, 409u);
}

}  // namespace
}  // namespace orvane::control::handler
