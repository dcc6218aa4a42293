/*
 * Runs Validate on profiles, multiplex entries, logbook entries and system records against
 * FormatRegistry::Default. Each case patches a valid base document and compares the flattened
 * failures, written by Lines as "code message" lines, with the expected list in order. An empty
 * list means the patched document passes. The cases fix each rule's boundaries, which failures a
 * field reports when several apply, and how the failure list nests.
 */
#include "control/models/validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/models/communication_profile.h"
#include "control/models/failures.h"
#include "control/models/logbook_entry.h"
#include "control/models/multiplex_profile.h"
#include "control/models/system.h"

namespace orvane::control::models {
namespace {

using Strings = std::vector<std::string>;

// A profile that passes every rule, so each case's failures come only from its patch.
constexpr const char* kValidProfile = R"({
  "han_peer": {"dest_address": "tcp://127.0.0.23:8007", "ext_cert": "AUTO", "int_cert": "me"},
  "local_peer": {"dest_address": "tcp://127.0.0.1:8008"},
  "name": "p1", "retry_times": [5], "start_type": "AUTO"})";

constexpr const char* kValidMux =
    R"({"cls_id": "id1", "cls_type": "tcp.type-1_x", "conn_type": "ACTIVE",
        "dest_address": "tcp://127.0.0.1:8080"})";

// kValidProfile with `patch` merged in (RFC 7386: a null removes a key).
CommunicationProfile ProfileWith(const char* patch) {
  Json json = Json::parse(kValidProfile);
  json.merge_patch(Json::parse(patch));
  // If FromJson fails, the EXPECT marks the test failed, and the default profile returned
  // afterwards shows every required-field failure.
  auto profile = CommunicationProfile::FromJson(json);
  EXPECT_TRUE(profile) << profile.error().Text();
  return profile ? *profile : CommunicationProfile{};
}

// Patches kValidMux the same way and falls back to an empty entry if it cannot be read.
MultiplexProfile MuxWith(const char* patch) {
  Json json = Json::parse(kValidMux);
  json.merge_patch(Json::parse(patch));
  auto mux = MultiplexProfile::FromJson(json);
  EXPECT_TRUE(mux) << mux.error().Text();
  return mux ? *mux : MultiplexProfile{};
}

struct Case {
  const char* patch;
  Strings want;  // the flattened failures, in order
};

// Shared by several cases: the name rule allows letters, digits, dots, dashes and underscores.
const std::string kNameFailure = R"(605 name in body should match '^[\d\p{L}.\-_]+$')";
// Peer addresses need both host and port. The multiplex form marks the host optional with <host>.
const std::string kAddress = "605 dest_address in body should match 'URI scheme://host:port'";
const std::string kAddressNoPort =
    "605 dest_address in body should match 'URI scheme://<host>:port'";

TEST(ProfileValidationTest, EachRuleAndBoundary) {
  const Case cases[] = {
      {"{}", {}},
      {R"({"retry_times": null})", {"602 retry_times in body is required"}},
      {R"({"retry_times": []})", {"612 retry_times in body should have at least 1 items"}},
      {R"({"retry_times": [1, 2, 3, 4, 5]})", {}},
      {R"({"retry_times": [1, 2, 3, 4, 5, 6]})",
       {"611 retry_times in body should have at most 5 items"}},
      {R"({"name": null})", {"602 name in body is required"}},
      {R"({"name": ""})", {kNameFailure}},
      {R"({"name": "a b"})", {kNameFailure}},
      {R"({"name": "Ärger_1.x-ß"})", {}},
      {R"({"name": "a\u0000b"})", {kNameFailure}},
      {R"({"name": "\n\r"})", {kNameFailure}},
      {R"({"start_type": null})", {"602 start_type in body is required"}},
      {R"({"start_type": "auto"})",
       {"606 start_type in body should be one of [MANUAL AUTO MUX_MANUAL MUX_AUTO TLS_MANUAL "
        "TLS_AUTO TLS_MUX_MANUAL TLS_MUX_AUTO]"}},
      {R"({"han_peer": null})", {"602 han_peer in body is required"}},
      {R"({"local_peer": null})", {"602 local_peer in body is required"}},
      {R"({"local_peer": {"dest_address": null}})", {"602 dest_address in body is required"}},
      // Addresses: a request URI with a host and a port.
      {R"({"han_peer": {"dest_address": "tcp://"}})", {kAddress}},
      {R"({"han_peer": {"dest_address": "tcp://10.0.0.1"}})", {kAddress}},
      {R"({"han_peer": {"dest_address": "tcp://:80"}})", {kAddress}},
      {R"({"han_peer": {"dest_address": "10.0.0.1:80"}})",
       {R"(601 dest_address in body must be of type uri: "10.0.0.1:80")", kAddress}},
      {R"({"han_peer": {"dest_address": "gateway:80"}})", {kAddress}},
      {R"({"han_peer": {"dest_address": "tcp://[::1]:80/x"}})", {}},
      // Ports a dial can use, out of range named (the resolver would wrap them).
      {R"({"han_peer": {"dest_address": "tcp://10.0.0.1:65535"}})", {}},
      {R"({"han_peer": {"dest_address": "tcp://10.0.0.1:70000"}})",
       {R"(605 dest_address in body: invalid port "70000": out of range 1-65535)"}},
      {R"({"local_peer": {"dest_address": "tcp://127.0.0.1:0"}})",
       {R"(605 dest_address in body: invalid port "0": out of range 1-65535)"}},
      // Control characters, whatever the C library would read.
      {R"({"han_peer": {"dest_address": "tcp://127.0.0.1\u0000:80"}})",
       {R"(601 dest_address in body must be of type uri: "tcp://127.0.0.1\x00:80")", kAddress}},
      {R"({"han_peer": {"dest_address": "tcp://127.0.0.1:80\u0085"}})",
       {R"(601 dest_address in body must be of type uri: "tcp://127.0.0.1:80\u0085")", kAddress}},
      // The HAN peer's certificates: the first missing one is the only extra failure.
      {R"({"han_peer": {"int_cert": null}})", {"602 int_cert in han_peer is required"}},
      {R"({"han_peer": {"ext_cert": ""}})", {"602 ext_cert in han_peer is required"}},
      {R"({"han_peer": {"int_cert": null, "ext_cert": null}})",
       {"602 int_cert in han_peer is required"}},
      // The reported state, when present: the first failing entry only.
      {R"({"state": {"mux_profile_states": [{"cls_key": "a|b", "connectionsCount": 1,
          "currentConnections": 0}]}})",
       {}},
      {R"({"state": {"mux_profile_states": [{}, {"cls_key": "x"}]}})",
       {"602 cls_key in body is required", "602 connectionsCount in body is required",
        "602 currentConnections in body is required"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lines(ProfileWith(c.patch).Validate(FormatRegistry::Default())), c.want) << c.patch;
  }
}

// An empty profile reports each required field once, in the fixed order han_peer, local_peer,
// name, retry_times, start_type.
TEST(ProfileValidationTest, ReportsEveryFieldInRuleOrder) {
  EXPECT_EQ(Lines(CommunicationProfile{}.Validate(FormatRegistry::Default())),
            (Strings{"602 han_peer in body is required", "602 local_peer in body is required",
                     "602 name in body is required", "602 retry_times in body is required",
                     "602 start_type in body is required"}));

  // Four faults: the HAN peer's address and its empty int_cert, the empty name and the empty
  // retry_times.
  const auto result =
      ProfileWith(R"({"han_peer": {"dest_address": "10.0.0.1:80", "int_cert": ""}, "name": "",
                      "retry_times": []})")
          .Validate(FormatRegistry::Default());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Code, kCodeFailureList);
  EXPECT_EQ(result->Message, "validation failure list");
  // The peer's two failures stay one element of the profile's list.
  ASSERT_EQ(result->Items.size(), 4u);
  EXPECT_TRUE(result->Items[0].IsList());
  EXPECT_EQ(result->Items[0].Items.size(), 2u);
  EXPECT_EQ(Lines(result),
            (Strings{R"(601 dest_address in body must be of type uri: "10.0.0.1:80")", kAddress,
                     kNameFailure, "612 retry_times in body should have at least 1 items",
                     "602 int_cert in han_peer is required"}));
}

TEST(ProfileValidationTest, MultiplexEntriesAndActivePorts) {
  // Ports are compared only for MUX start types, and only among ACTIVE kinds. Each repeat after
  // the first gives one failure, so three entries on one port give two. A missing HAN certificate
  // stops the port check. A MUX profile's extra pass reports the first entry's cls_id again, plus
  // kAddress for the hostless PASSIVE entry.
  const Case cases[] = {
      // Ports are compared only for multiplex start types, whatever the hosts.
      {R"({"start_type": "MUX_AUTO", "mux_profiles": [
          {"cls_id": "a", "cls_type": "t", "conn_type": "ACTIVE", "dest_address": "tcp://127.0.0.1:8080"},
          {"cls_id": "b", "cls_type": "t", "conn_type": "ACTIVE", "dest_address": "tcp://127.0.0.2:8080"}]})",
       {"610 8080 in mux_profiles shouldn't contain duplicates"}},
      {R"({"start_type": "AUTO", "mux_profiles": [
          {"cls_id": "a", "cls_type": "t", "conn_type": "ACTIVE", "dest_address": "tcp://127.0.0.1:8080"},
          {"cls_id": "b", "cls_type": "t", "conn_type": "ACTIVE", "dest_address": "tcp://127.0.0.2:8080"}]})",
       {}},
      // Every repetition counts; all active kinds share the port space.
      {R"({"start_type": "TLS_MUX_MANUAL", "mux_profiles": [
          {"cls_id": "a", "cls_type": "t", "conn_type": "ACTIVE", "dest_address": "tcp://:9000"},
          {"cls_id": "b", "cls_type": "t", "conn_type": "ACTIVE_FTP", "dest_address": "tcp://:9000"},
          {"cls_id": "c", "cls_type": "t", "conn_type": "ACTIVE_HTTPS_PROXY", "dest_address": "tcp://:9000"}]})",
       {"610 9000 in mux_profiles shouldn't contain duplicates",
        "610 9000 in mux_profiles shouldn't contain duplicates"}},
      // Passive entries never occupy a port.
      {R"({"start_type": "MUX_MANUAL", "mux_profiles": [
          {"cls_id": "a", "cls_type": "t", "conn_type": "ACTIVE", "dest_address": "tcp://:9000"},
          {"cls_id": "b", "cls_type": "t", "conn_type": "PASSIVE", "dest_address": "tcp://h:9000"},
          {"cls_id": "c", "cls_type": "t", "conn_type": "PASSIVE_FTP", "dest_address": "tcp://:9000"}]})",
       {}},
      // A missing HAN certificate hides the port check.
      {R"({"start_type": "MUX_AUTO", "han_peer": {"int_cert": ""}, "mux_profiles": [
          {"cls_id": "a", "cls_type": "t", "conn_type": "ACTIVE", "dest_address": "tcp://:8080"},
          {"cls_id": "b", "cls_type": "t", "conn_type": "ACTIVE", "dest_address": "tcp://:8080"}]})",
       {"602 int_cert in han_peer is required"}},
      // An AUTO profile reports the first failing entry only; a multiplex one
      // also checks every entry again among its extra rules.
      {R"({"mux_profiles": [{"cls_type": "t", "conn_type": "ACTIVE", "dest_address": "tcp://:1"},
                            {"cls_id": "b", "cls_type": "t", "conn_type": "X", "dest_address": "tcp://:2"}]})",
       {"602 cls_id in body is required"}},
      {R"({"start_type": "MUX_AUTO",
           "mux_profiles": [{"cls_type": "t", "conn_type": "ACTIVE", "dest_address": "tcp://:1"},
                            {"cls_id": "b", "cls_type": "t", "conn_type": "PASSIVE", "dest_address": "tcp://:2"}]})",
       {"602 cls_id in body is required", "602 cls_id in body is required", kAddress}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lines(ProfileWith(c.patch).Validate(FormatRegistry::Default())), c.want) << c.patch;
  }
}

TEST(MultiplexValidationTest, EachRuleAndBoundary) {
  // 200 copies of "ä": 200 characters, but 400 bytes in UTF-8.
  const std::string umlauts200 = [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "ä";
    return text;
  }();
  const std::string cls_id_200 = R"({"cls_id": ")" + umlauts200 + R"("})";
  const std::string cls_id_201 = R"({"cls_id": ")" + umlauts200 + R"(x"})";
  const std::string cls_type_201 = R"({"cls_type": ")" + std::string(201, 't') + R"("})";
  // The six connection kinds are listed in the order the failure text uses.
  const std::string kConnTypeList =
      "606 conn_type in body should be one of [ACTIVE PASSIVE ACTIVE_FTP PASSIVE_FTP "
      "ACTIVE_HTTPS_PROXY PASSIVE_HTTPS_PROXY]";
  // The type pattern's \w does not match "ä", so non-ASCII letters fail.
  const std::string kClsTypePatternFailure = R"(605 cls_type in body should match '^[\w.-]+$')";
  // Lengths run from 1 to 200 characters. PASSIVE alone needs a host; PASSIVE_FTP and
  // PASSIVE_HTTPS_PROXY do not. Port 0 passes without a host, but with one it must be 1–65535;
  // above 65535 the message names 0–65535. A missing port or scheme fails the address rule.
  const Case cases[] = {
      {"{}", {}},
      {R"({"cls_id": null})", {"602 cls_id in body is required"}},
      {R"({"cls_id": ""})", {"604 cls_id in body should be at least 1 chars long"}},
      // Lengths count characters: 200 umlauts are 400 bytes and still pass.
      {cls_id_200.c_str(), {}},
      {cls_id_201.c_str(), {"603 cls_id in body should be at most 200 chars long"}},
      {R"({"cls_type": null})", {"602 cls_type in body is required"}},
      {R"({"cls_type": ""})", {"604 cls_type in body should be at least 1 chars long"}},
      {cls_type_201.c_str(), {"603 cls_type in body should be at most 200 chars long"}},
      {R"({"cls_type": "a b"})", {kClsTypePatternFailure}},
      {R"({"cls_type": "ä"})", {kClsTypePatternFailure}},
      {R"({"conn_type": null})", {"602 conn_type in body is required"}},
      {R"({"conn_type": "active"})", {kConnTypeList}},
      {R"({"dest_address": null})", {"602 dest_address in body is required"}},
      // The extra address rule: a port always, a host only for PASSIVE.
      {R"({"dest_address": "tcp://:8080"})", {}},
      {R"({"dest_address": "tcp://:8080", "conn_type": "PASSIVE"})", {kAddress}},
      {R"({"dest_address": "tcp://:8080", "conn_type": "PASSIVE_FTP"})", {}},
      {R"({"dest_address": "tcp://:8080", "conn_type": "PASSIVE_HTTPS_PROXY"})", {}},
      {R"({"dest_address": "tcp://h:8080", "conn_type": "PASSIVE"})", {}},
      // A listener may take any port, a dial needs one; none beyond 65535.
      {R"({"dest_address": "tcp://:0"})", {}},
      {R"({"dest_address": "tcp://h:0", "conn_type": "PASSIVE_FTP"})",
       {R"(605 dest_address in body: invalid port "0": out of range 1-65535)"}},
      {R"({"dest_address": "tcp://:65536"})",
       {R"(605 dest_address in body: invalid port "65536": out of range 0-65535)"}},
      {R"({"dest_address": "tcp://host"})", {kAddressNoPort}},
      {R"({"dest_address": "tcp://host:"})", {kAddressNoPort}},
      {R"({"dest_address": "gateway:80"})", {kAddressNoPort}},
      {R"({"dest_address": "10.0.0.1:80"})",
       {R"(601 dest_address in body must be of type uri: "10.0.0.1:80")", kAddress}},
      {R"({"dest_address": "tcp://host:http"})",
       {R"(601 dest_address in body must be of type uri: "tcp://host:http")", kAddress}},
      // Each field reports its own first failure; the fields all report.
      {R"({"cls_id": "", "cls_type": "", "conn_type": "x", "dest_address": "tcp://h"})",
       {"604 cls_id in body should be at least 1 chars long",
        "604 cls_type in body should be at least 1 chars long", kConnTypeList, kAddressNoPort}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lines(MuxWith(c.patch).Validate(FormatRegistry::Default())), c.want) << c.patch;
  }
}

TEST(RecordValidationTest, RequiredFieldsAndEnumerations) {
  LogbookEntry entry;
  EXPECT_EQ(
      Lines(entry.Validate(FormatRegistry::Default())),
      (Strings{"602 dateTime in body is required", "602 eventType in body is required",
               "602 level in body is required", "602 message in body is required",
               "602 outcome in body is required", "602 subjectIdentity in body is required"}));
  // Every field is set, so only the level fails: "X" is not one of I, W, E, F. The empty message
  // and the default Timestamp both pass.
  entry.DateTime = Timestamp{};
  entry.EventType = 2;
  entry.Level = "X";
  entry.Message = "";
  entry.Outcome = "F";
  entry.SubjectIdentity = 1;
  EXPECT_EQ(Lines(entry.Validate(FormatRegistry::Default())),
            (Strings{"606 level in body should be one of [I W E F]"}));

  EXPECT_EQ(Lines(SystemSettings{}.Validate(FormatRegistry::Default())),
            (Strings{"602 smgwAddress in body is required"}));
  EXPECT_EQ(Lines(SmgwAutoState{}.Validate(FormatRegistry::Default())),
            (Strings{"602 active in body is required"}));
  // False is a set value, so validation gives no result at all.
  EXPECT_FALSE(SmgwAutoState{false}.Validate(FormatRegistry::Default()));
}

TEST(NamePatternTest, LettersOfAnyScriptAsciiDigitsDotsDashesAndUnderscores) {
  // Accepted: letters of any script, including a titlecase letter and "ª", plus ASCII digits,
  // dots, dashes and underscores.
  for (const char* name :
       {"p1", "Ärger_1.x", "ünïcödé-name", "日本語", "имя.2", "ǅx", "ª", "-_."}) {
    EXPECT_TRUE(MatchesNamePattern(name)) << name;
  }
  for (const char* name :
       {"", "a b", "a/b", "a€", "a😀", "١٢", "e\u0301", "a\n", "a\t", "\xC3", "a\xFF", "a:b"}) {
    EXPECT_FALSE(MatchesNamePattern(name)) << name;
  }
  // The length constructor keeps the NUL, which a plain C string would end at.
  EXPECT_FALSE(MatchesNamePattern(std::string("a\0b", 3)));
  EXPECT_TRUE(MatchesClsTypePattern("Tcp_1.x-2"));
  // The type pattern refuses '|', the separator that Key uses.
  EXPECT_FALSE(MatchesClsTypePattern("tcp|1"));
}

TEST(QuoteTest, EscapesLikeFailureTextsNeed) {
  EXPECT_EQ(Quote("10.0.0.1:80"), R"("10.0.0.1:80")");
  // Quote escapes the quote, backslash, newline and tab by name. Other control bytes and DEL
  // become lowercase \xNN.
  EXPECT_EQ(Quote("a\"b\\c\n\t\x01\x7F"), R"("a\"b\\c\n\t\x01\x7f")");
  // Valid UTF-8 is kept as it stands, and an invalid byte is escaped as \xff.
  EXPECT_EQ(Quote("Ärger \xFF"), "\"Ärger \\xff\"");
}

}  // namespace
}  // namespace orvane::control::models
