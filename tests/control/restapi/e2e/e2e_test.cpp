// The control channel end to end: the built service on 127.0.0.1 with port 0,
// asked with curl (--path-as-is, so "//" and ".." reach it unchanged). Each
// row of the table names a request and the answer's status, headers and
// body; bodies with a schema are checked against the served definition's
// records with ajv (draft-04), and the definition itself with
// swagger-parser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "control/models/json_fields.h"
#include "service.h"
#include "support/process/process.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
namespace models = control::models;
using testing::HasSubstr;
using testsupport::Child;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Runs node with the checks of tests/control/restapi/node; its output.
std::pair<int, std::string> Node(const std::vector<std::string>& args) {
  // The first argument after the script picks the check to run; this file uses "spec" and
  // "bodies".
  std::vector<std::string> argv = {"node", std::string(NODE_CHECK_DIR) + "/check.mjs"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Errors are merged into the output, so a failing check's messages appear in the assertion text.
  Child node(argv, {.merge_errors = true});
  const auto status = node.Wait(std::chrono::seconds(60));
  // When Wait yields no status within 60 seconds, -1 is reported, and the callers' checks for 0
  // then fail.
  return {status.value_or(-1), node.Output()};
}

// A whole header line, in the form curl's -H expects, for use in a row's headers.
constexpr const char* kJson = "Content-Type: application/json";
// Check compares expected values with this text, so any expected value equal to it means the
// header must be missing.
const char* kAbsent = "<absent>";

// Rows are written as positional aggregates in field order: method, path, request headers, request
// body, status, and then the optional expectations; fields left out keep their defaults.
struct Row {
  std::string method;
  std::string path;
  // Each entry is a whole "Name: value" line.
  std::vector<std::string> headers;
  // When empty, curl is given no request body; any value, even an empty string, is written to a
  // file and sent as it stands.
  std::optional<std::string> body;
  unsigned status;
  // Expected header values; kAbsent for a header that must not be there.
  std::vector<std::pair<std::string, std::string>> expect_headers = {};
  // The exact body, when given.
  std::optional<std::string> exact = std::nullopt;
  // A text the body must hold.
  std::string holds = {};
  // The schema the body must match (JSON), e.g. a definition reference.
  std::string schema = {};
};

// Builds a JSON Schema reference into the definition's definitions section; Ref("ErrorMessage")
// gives {"$ref":"#/definitions/ErrorMessage"}.
std::string Ref(const std::string& record) { return R"({"$ref":"#/definitions/)" + record + "\"}"; }
// Wraps the reference in an array schema whose items must each match the record.
std::string ListOf(const std::string& record) {
  return R"({"type":"array","items":)" + Ref(record) + "}";
}
// The exact error body: an object with code and message, dumped compactly with a trailing newline.
// The code need not equal the HTTP status, as the rows with status 422 and code 605 show.
std::string Error(int code, const std::string& message) {
  models::Json body = {{"code", code}, {"message", message}};
  return body.dump() + "\n";
}

// Sends the rows in order against one running service, so later rows rely on the state earlier
// rows leave, such as a certificate generated before a profile that names it. Bodies with a schema
// are collected into bodies for a single node run afterwards.
void Check(Service& service, const std::vector<Row>& rows, models::Json& bodies) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // The index in the name keeps repeated method and path pairs apart in failure traces and in
    // node's report.
    const std::string name = std::to_string(i) + " " + row.method + " " + row.path;
    SCOPED_TRACE(name);
    const Reply reply = service.Send(row.method, row.path, row.headers, row.body);
    EXPECT_EQ(reply.status, row.status) << reply.body;
    // Every answer carries the cross-origin headers and closes its connection.
    EXPECT_EQ(reply.Header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.Header("connection"), "close");
    for (const auto& [header, value] : row.expect_headers) {
      // Header yields an empty optional when the name is missing, so this expects the header to be
      // absent.
      if (value == kAbsent) {
        EXPECT_FALSE(reply.Header(header)) << header;
      } else {
        // An optional compared with a string fails when the header is missing as well as when its
        // value differs.
        EXPECT_EQ(reply.Header(header), value) << header;
      }
    }
    // Counting on the multimap also catches a duplicated www-authenticate header, which a single
    // Header lookup would hide.
    if (row.status == 401) {
      EXPECT_EQ(reply.headers.count("www-authenticate"), 1u);
      EXPECT_EQ(reply.Header("www-authenticate"), "basic");
    }
    // An exact value of "" requires an empty body; leaving it unset skips the check.
    if (row.exact) {
      EXPECT_EQ(reply.body, *row.exact);
    }
    if (!row.holds.empty()) {
      EXPECT_THAT(reply.body, HasSubstr(row.holds));
    }
    // A body that is not JSON fails here and is not added, so it never reaches the node check.
    if (!row.schema.empty()) {
      auto json = models::ParseJson(reply.body);
      EXPECT_TRUE(json) << reply.body;
      if (json) {
        // Each case carries its name, the parsed schema and the parsed body, in the form check.mjs
        // reads from cases.json.
        bodies.push_back(
            {{"name", name}, {"schema", *models::ParseJson(row.schema)}, {"body", *json}});
      }
    }
  }
}

// The answers to check against the definition, and the definition served.
void CheckBodies(Service& service, const models::Json& bodies) {
  WriteFile(service.Scratch("cases.json"), bodies.dump());
  // The definition is fetched from the running service, so the bodies are checked against the
  // definition it actually serves.
  const Reply definition = service.Send("GET", "/swagger.json");
  WriteFile(service.Scratch("definition.json"), definition.body);
  const auto [status, output] = Node({"bodies", service.Scratch("definition.json").string(),
                                      service.Scratch("cases.json").string()});
  EXPECT_EQ(status, 0) << output;
  // The count must equal the number of collected bodies, so a case node silently skipped would
  // fail this line.
  EXPECT_THAT(output, HasSubstr(std::to_string(bodies.size()) + " passed, 0 failed"));
}

TEST(ControlChannelE2E, DefinitionIsServedTwiceAndValid) {
  Service service;
  const Reply plain = service.Send("GET", "/swagger.json");
  const Reply viewer = service.Send("GET", "/swagger/swagger.json");
  EXPECT_EQ(plain.status, 200u);
  EXPECT_EQ(plain.Header("content-type"), "application/json");
  EXPECT_EQ(plain.body, viewer.body);
  // The second copy must also carry a Content-Length equal to its body's size.
  EXPECT_EQ(viewer.Header("content-length"), std::to_string(viewer.body.size()));
  WriteFile(service.Scratch("definition.json"), plain.body);
  // The spec mode of check.mjs checks the definition itself.
  const auto [status, output] = Node({"spec", service.Scratch("definition.json").string()});
  EXPECT_EQ(status, 0) << output;

  const Reply docs = service.Send("GET", "/docs");
  EXPECT_EQ(docs.status, 200u);
  EXPECT_EQ(docs.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_THAT(docs.body, HasSubstr("src=\"/swagger/swagger-ui-bundle.js\""));
  // The viewer script the page loads is served by the service itself.
  EXPECT_EQ(service.Send("GET", "/swagger/swagger-ui-bundle.js").status, 200u);
}

TEST(ControlChannelE2E, RuntimeAnswers) {
  Service service;
  // One byte over 1 MiB (1048577 bytes); the row that posts it expects 413.
  const std::string too_large(1024 * 1024 + 1, ' ');
  // The rows cover routing and validation: "//system/../system/./info/" must resolve to the info
  // record; percent-encoded path parts are decoded before they are matched, so they fail the name
  // patterns with code 605; "PEM" fails the case-sensitive list [der pem]; and a body sent to a
  // GET without a consumer gives 500.
  const std::vector<Row> rows = {
      {"GET",
       "/nope",
       {},
       {},
       404,
       {{"content-type", "application/json"}},
       Error(404, "path /nope was not found")},
      {"GET", "/uix", {}, {}, 404, {}, Error(404, "path /uix was not found")},
      {"GET", "/debug/pprof", {}, {}, 404, {}, Error(404, "path /debug/pprof was not found")},
      {"PUT", "/config/communication", {}, {}, 405},
      {"HEAD", "/system/info", {}, {}, 405, {{"allow", "GET"}}, ""},
      {"OPTIONS",
       "/nope",
       {},
       {},
       200,
       {{"access-control-allow-methods", "POST, GET, OPTIONS, PUT, DELETE"}},
       ""},
      {"GET",
       "//system/../system/./info/",
       {},
       {},
       200,
       {},
       {},
       "\"serial\":\"E2E-1\"",
       Ref("SystemInformation")},
      {"GET",
       "/config/communication/a%20b",
       {},
       {},
       422,
       {},
       Error(605, "name in path should match '^[\\d\\p{L}.\\-_]+$'")},
      {"GET",
       "/config/mux/p/%C3%84/1",
       {},
       {},
       422,
       {},
       Error(605, "cls_type in path should match '^[\\w.-]+$'")},
      {"GET",
       "/certificates?outform=PEM",
       {},
       {},
       422,
       {},
       Error(606, "outform in query should be one of [der pem]")},
      {"POST",
       "/system/settings",
       {},
       {},
       422,
       {},
       Error(602, "body in body is required"),
       {},
       Ref("ErrorMessage")},
      {"POST",
       "/system/settings",
       {kJson},
       "{",
       400,
       {},
       Error(400, "parsing body body from \"\" failed, because unexpected EOF")},
      {"POST",
       "/system/settings",
       {"Content-Type: text/plain"},
       "{}",
       415,
       {},
       Error(415, "unsupported media type \"text/plain\", only [application/json] are allowed")},
      {"POST",
       "/system/settings",
       {kJson, "Accept: text/html"},
       "{}",
       406,
       {},
       Error(406, "unsupported media type requested, only [application/json] are available")},
      {"GET",
       "/system/info",
       {kJson},
       "{}",
       500,
       {},
       Error(500, "no consumer registered for application/json")},
      {"POST", "/system/settings", {kJson}, too_large, 413},
      {"POST",
       "/config/mux/bad%20name",
       {kJson},
       R"({"cls_type":"t"})",
       422,
       {},
       Error(602, "cls_id in body is required")},
      {"GET", "/certificates/requestTlsCert", {}, {}, 401},
  };
  // Starts as an empty JSON array so that push_back in Check appends cases.
  models::Json bodies = models::Json::array();
  Check(service, rows, bodies);
  // Runs after Check because it needs the bodies Check gathered.
  CheckBodies(service, bodies);
}

TEST(ControlChannelE2E, SystemLogbookAndCertificates) {
  Service service;
  const std::vector<Row> rows = {
      {"GET",
       "/system/info",
       {},
       {},
       200,
       {{"content-type", "application/json"}},
       "{\"name\":\"orvane\",\"serial\":\"E2E-1\",\"smgwAddress\":\"127.0.0.1\","
       "\"version\":\"2.6-248\"}\n",
       {},
       Ref("SystemInformation")},
      {"GET",
       "/system/settings",
       {},
       {},
       200,
       {},
       "{\"smgwAddress\":\"127.0.0.1\"}\n",
       {},
       Ref("SystemSettings")},
      {"POST",
       "/system/settings",
       {kJson},
       R"({"smgwAddress":"127.0.0.3"})",
       204,
       {{"content-type", kAbsent}},
       ""},
      {"GET", "/system/info", {}, {}, 200, {}, {}, "\"smgwAddress\":\"127.0.0.3\""},
      {"POST",
       "/system/settings",
       {kJson},
       R"({"smgwAddress":"not an address"})",
       400,
       {{"content-type", kAbsent}},
       ""},
      {"GET", "/logbook", {}, {}, 200, {}, {}, "Connector started", ListOf("LogbookEntry")},
      {"GET",
       "/logbook?from=2024-01-05",
       {},
       {},
       200,
       {},
       {},
       "Connector started",
       ListOf("LogbookEntry")},
      {"GET", "/logbook?to=2000-01-01", {}, {}, 200, {}, "[]\n"},
      {"GET", "/logbook?from=2024-02-30", {}, {}, 400, {}, ""},
      {"GET", "/logbook?from=2024-1-05", {}, {}, 400, {}, ""},
      {"GET", "/certificates", {}, {}, 200, {}, "[]\n"},
      {"GET",
       "/certificates/generateCert/e2e",
       {},
       {},
       200,
       {},
       {},
       "\"cert_data\":\"30",
       Ref("CertificateProfile")},
      {"GET",
       "/certificates/e2e?outform=pem",
       {},
       {},
       200,
       {},
       {},
       "\"cert_data\":\"2d2d2d2d2d424547494e",
       Ref("CertificateProfile")},
      {"GET",
       "/certificates",
       {},
       {},
       200,
       {},
       {},
       "\"alias\":\"e2e\"",
       ListOf("CertificateProfile")},
      {"GET",
       "/certificates/info/e2e",
       {},
       {},
       200,
       {},
       {},
       "\"alias\":\"e2e\"",
       Ref("CertificateInfo")},
      {"GET", "/certificates/info/none", {}, {}, 404, {{"content-type", kAbsent}}, ""},
      {"GET",
       "/certificates/smgwAuto",
       {},
       {},
       200,
       {},
       "{\"active\":false}\n",
       {},
       Ref("SmgwAutoState")},
      {"GET", "/certificates/smgwAuto/YES", {}, {}, 200, {}, "{\"active\":true}\n"},
      {"DELETE", "/certificates/smgwAuto", {}, {}, 404, {}, ""},
      {"DELETE", "/certificates/e2e", {}, {}, 204, {{"content-type", kAbsent}}, ""},
      {"DELETE", "/certificates/e2e", {}, {}, 404, {}, ""},
      {"GET",
       "/certificates/generateCert/bad%2Fname",
       {},
       {},
       500,
       {},
       {},
       "\"message\":",
       Ref("ErrorMessage")},
  };
  models::Json bodies = models::Json::array();
  // Check and CheckBodies run in that order, as in the other table tests.
  Check(service, rows, bodies);
  CheckBodies(service, bodies);
}

TEST(ControlChannelE2E, ProfilesAndMultiplexProfiles) {
  Service service;
  const std::string plain =
      R"({"han_peer":{"dest_address":"tcp://127.0.0.1:4001","ext_cert":"AUTO","int_cert":"own"},)"
      R"("local_peer":{"dest_address":"tcp://127.0.0.1:4002"},"name":"plain","retry_times":[1],)"
      R"("start_type":"MANUAL"})";
  std::string mux = plain;
  // The lengths 7 and 8 are those of "\"plain\"" and "\"MANUAL\"" with their quotes, so each
  // quoted token is replaced whole; find locates the first occurrence, which is the only one in
  // plain.
  mux.replace(mux.find("\"plain\""), 7, "\"mux\"");
  mux.replace(mux.find("\"MANUAL\""), 8, "\"MUX_MANUAL\"");
  // The entry's cls_type "t" and cls_id "1" are the path parts that later rows use in
  // /config/mux/mux/t/1.
  const std::string entry =
      R"({"cls_id":"1","cls_type":"t","conn_type":"ACTIVE","dest_address":"tcp://127.0.0.1:5001"})";
  // The first POST of plain expects 422 because its int_cert "own" does not exist yet. After
  // generateCert/own creates it, the same body expects 204. Adding the entry expects 409 for the
  // profile with start type MANUAL and 204 for the one with MUX_MANUAL.
  const std::vector<Row> rows = {
      {"GET", "/config/communication", {}, {}, 200, {}, "[]\n"},
      {"POST",
       "/config/communication",
       {kJson},
       plain,
       422,
       {},
       "{\"code\":422,\"details\":null,\"message\":\"The internal certificate is not ok\"}\n",
       {},
       Ref("ErrorMessage")},
      {"GET", "/certificates/generateCert/own", {}, {}, 200},
      {"POST", "/config/communication", {kJson}, plain, 204, {{"content-type", kAbsent}}, ""},
      {"POST", "/config/communication", {kJson}, mux, 204},
      {"GET",
       "/config/communication/",
       {},
       {},
       200,
       {},
       {},
       "\"name\":\"mux\"",
       ListOf("CommunicationProfile")},
      {"GET",
       "/config/communication//plain/",
       {},
       {},
       200,
       {},
       {},
       "\"name\":\"plain\"",
       Ref("CommunicationProfile")},
      {"GET",
       "/config/communication/plain/activate/false",
       {},
       {},
       200,
       {},
       {},
       "",
       Ref("CommunicationProfile")},
      {"GET",
       "/config/communication/plain/test",
       {},
       {},
       200,
       {},
       {},
       "tcp://127.0.0.1:4002",
       ListOf("CommunicationTestResult")},
      {"GET", "/config/communication/none", {}, {}, 404, {}, ""},
      {"POST", "/config/mux/none", {kJson}, entry, 404, {}, ""},
      {"POST", "/config/mux/plain", {kJson}, entry, 409, {}, ""},
      {"POST", "/config/mux/mux", {kJson}, entry, 204},
      {"GET",
       "/config/mux/mux",
       {},
       {},
       200,
       {},
       "[" + entry + "]\n",
       {},
       ListOf("MultiplexProfile")},
      {"GET", "/config/mux/mux/t/1", {}, {}, 200, {}, entry + "\n", {}, Ref("MultiplexProfile")},
      {"GET",
       "/config/mux/mux/t/1/activate/off",
       {},
       {},
       200,
       {},
       entry + "\n",
       {},
       Ref("MultiplexProfile")},
      {"DELETE", "/config/mux/mux/t/1", {}, {}, 204},
      {"GET", "/config/mux/mux/t/1", {}, {}, 404, {}, ""},
      {"DELETE", "/config/communication/plain", {}, {}, 204},
      {"DELETE", "/config/communication/plain", {}, {}, 404},
      {"GET", "/certificates/renewTlsCert", {}, {}, 403, {}, ""},
      {"GET",
       "/certificates/requestTlsCert",
       {"Authorization: Basic dTpw"},
       {},
       500,
       {{"content-type", "application/json"}},
       ""},
  };
  models::Json bodies = models::Json::array();
  Check(service, rows, bodies);
  CheckBodies(service, bodies);
}

}  // namespace
}  // namespace orvane
