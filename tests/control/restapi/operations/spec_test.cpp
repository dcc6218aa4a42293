/*
 * Checks that the embedded API document agrees with the route table, that operation type names are
 * derived as expected, and that a document altered in one place is refused with an exact message.
 * Edited produces those altered documents: it parses the embedded text, applies a single edit in
 * place and serializes the result again.
 */
#include "control/restapi/operations/spec.h"

#include <gtest/gtest.h>

#include "control/models/json_fields.h"
#include "control/restapi/operations/embedded_spec.h"
#include "control/restapi/operations/route_table.h"

namespace orvane::control::restapi::operations {
namespace {

// The operation count must equal the route table's size; every operation produces JSON, POST
// operations consume JSON, and among the others only requestTlsCert carries a security
// requirement.
TEST(EmbeddedSpecTest, MatchesTheRouteTable) {
  auto spec = LoadEmbeddedSpec();
  ASSERT_TRUE(spec) << spec.error().Text();
  EXPECT_EQ((*spec)->title, "Orvane Kontrollkanal");
  EXPECT_EQ((*spec)->operations.size(), RouteTable().size());
  const OperationSpec* request = (*spec)->Operation("requestTlsCert");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->security, std::vector<std::string>{"basicAuth"});
  for (const auto& operation : (*spec)->operations) {
    EXPECT_EQ(operation.produces, std::vector<std::string>{"application/json"}) << operation.id;
    if (operation.method == "POST") {
      EXPECT_EQ(operation.consumes, std::vector<std::string>{"application/json"});
    } else {
      EXPECT_TRUE(operation.consumes.empty()) << operation.id;
      if (operation.id != "requestTlsCert") {
        EXPECT_TRUE(operation.security.empty()) << operation.id;
      }
    }
  }
}

TEST(EmbeddedSpecTest, TypeNamesOfTheOperations) {
  // The first letter is raised and, as renewTlsCert shows, "Tls" becomes "TLS".
  EXPECT_EQ(OperationTypeName("renewTlsCert"), "RenewTLSCert");
  EXPECT_EQ(OperationTypeName("listCertificates"), "ListCertificates");
  // The qualified name puts the group before the type name; the table's first entry is
  // activateMuxProfile, matching the EchoAPI slot MultiplexprofileActivateMuxProfileHandler.
  EXPECT_EQ(QualifiedOperationName(RouteTable().front()), "MultiplexprofileActivateMuxProfile");
}

// The document with one edit applied.
std::string Edited(const std::function<void(models::InputJson&)>& edit) {
  auto json = models::ParseJson(EmbeddedSpec());
  edit(*json);
  return json->dump();
}

TEST(RouteTableCheckTest, RefusesADocumentThatDiffers) {
  const std::pair<const char*, std::function<void(models::InputJson&)>> cases[] = {
      {"operation fetchInfo is not defined",
       [](models::InputJson& j) { j["paths"]["/system/info"].erase("get"); }},
      {"operation fetchInfo is defined as POST /system/info, expected GET /system/info",
       [](models::InputJson& j) {
         auto& item = j["paths"]["/system/info"];
         item["post"] = item["get"];
         item.erase("get");
       }},
      {"operation fetchCertificate has other parameters",
       [](models::InputJson& j) {
         // Erasing the second parameter of the alias route leaves the operation defined but with a
         // different parameter list.
         j["paths"]["/certificates/{alias}"]["get"]["parameters"].erase(1);
       }},
      {"the definition has the unknown operation PUT /system/info (putInfo)",
       [](models::InputJson& j) {
         auto& item = j["paths"]["/system/info"];
         item["put"] = item["get"];
         item["put"]["operationId"] = "putInfo";
       }},
  };
  for (const auto& [message, edit] : cases) {
    const std::string document = Edited(edit);
    // Each edited document must still pass analysis, so the difference is caught by
    // CheckRouteTable alone; its error tests true when there is one.
    auto spec = AnalyzeSpec(document);
    ASSERT_TRUE(spec) << spec.error().Text();
    const auto error = CheckRouteTable(**spec);
    ASSERT_TRUE(error) << message;
    EXPECT_EQ(error.Text(), message);
  }
}

TEST(AnalyzeSpecTest, RefusesWhatTheRuntimeCannotServe) {
  // Text that is not JSON is refused, and so is a document whose swagger version is "3.0".
  EXPECT_FALSE(AnalyzeSpec("{"));
  EXPECT_FALSE(AnalyzeSpec(R"({"swagger":"3.0","paths":{}})"));
  const std::string bad_pattern = Edited([](models::InputJson& j) {
    // A pattern that cannot compile is refused during analysis, and the message names the
    // parameter whose pattern failed.
    j["paths"]["/config/communication/{name}"]["get"]["parameters"][0]["pattern"] = "([";
  });
  const auto spec = AnalyzeSpec(bad_pattern);
  ASSERT_FALSE(spec);
  EXPECT_NE(spec.error().Text().find("pattern of name"), std::string::npos);
}

}  // namespace
}  // namespace orvane::control::restapi::operations
