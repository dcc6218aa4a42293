/*
 * Tests path cleaning and escaping, then sends a table of method and target pairs through a full
 * EchoAPI runtime and checks each status and the call the handler recorded. A final test checks
 * the JSON bodies and Allow header of the 404 and 405 answers. Every routed request carries Basic
 * credentials, so the one secured operation reports its user.
 */
#include "control/restapi/operations/router.h"

#include <gtest/gtest.h>

#include "echo_api.h"

namespace orvane::control::restapi::operations {
namespace {

// Repeated slashes collapse, "." and ".." resolve, ".." at the root stays at the root, and a
// trailing slash is dropped; the empty path becomes "/". Escaped dots such as %2e%2e are left
// alone, so they are never resolved.
TEST(CleanPathTest, CollapsesResolvesAndDropsTheTrailingSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},          {"/", "/"},
      {"//", "/"},        {"/a/", "/a"},
      {"/a//b/", "/a/b"}, {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},  {"/../a", "/a"},
      {"/a/b/..", "/a"},  {"/a/%2e%2e", "/a/%2e%2e"},
  };
  for (const auto& [path, cleaned] : cases) EXPECT_EQ(CleanPath(path), cleaned) << path;
}

// A valid escape keeps its spelling, including upper-case %2F; raw bytes and spaces become
// upper-case hex escapes, and a malformed "%zz" passes through unchanged.
TEST(EscapedPathTest, KeepsAValidEscapeAndEscapesRawBytes) {
  EXPECT_EQ(EscapedPath("/a%20b"), "/a%20b");
  EXPECT_EQ(EscapedPath("/a%2Fb"), "/a%2Fb");
  EXPECT_EQ(EscapedPath("/\xc3\x84rger"), "/%C3%84rger");
  EXPECT_EQ(EscapedPath("/a b"), "/a%20b");
  EXPECT_EQ(EscapedPath("/bad%zz"), "/bad%zz");
}

// One row of the routing table; `seen` is "" for 404 and 405 rows because no handler runs.
struct RouteCase {
  const char* method;
  const char* target;
  unsigned status;
  const char* seen;  // what the handler was called with, for status 204
};

class RoutingTest : public testing::TestWithParam<RouteCase> {
 protected:
  // A single EchoAPI, built once on first use, serves every row; this works because Send clears
  // the recorded call before each request.
  static EchoAPI& api() {
    static EchoAPI instance;
    return instance;
  }
};

TEST_P(RoutingTest, ReachesTheOperationWithItsValues) {
  const auto& c = GetParam();
  const auto answer =
      api().Send({c.method, c.target, {{"Authorization", "Basic dXNlcjpwdw=="}}});  // user:pw
  // On a wrong status the raw wire answer is printed to help find the cause.
  EXPECT_EQ(answer.status, c.status) << answer.wire;
  EXPECT_EQ(api().seen(), c.seen) << c.method << " " << c.target;
}

// Besides the rows' own headings, the rows show that the method's case is ignored ("get"), that a
// percent-escaped UTF-8 name matches the same route as the raw bytes, that a value of a
// pattern-checked segment such as "t.x-1" may hold dots and dashes, and that "+" in a query value
// decodes to a space.
INSTANTIATE_TEST_SUITE_P(
    Table, RoutingTest,
    testing::Values(
        // Literal templates win over parameters at the same position.
        RouteCase{"GET", "/certificates/smgwAuto", 204, "getSmgwAutodetect"},
        RouteCase{"GET", "/certificates/renewTlsCert", 204, "renewTlsCert"},
        RouteCase{"GET", "/certificates/requestTlsCert", 204, "requestTlsCert user=user"},
        RouteCase{"DELETE", "/certificates/smgwAuto", 204, "deleteCertificate alias=smgwAuto"},
        RouteCase{"GET", "/certificates/x", 204, "fetchCertificate alias=x outform=der"},
        RouteCase{"GET", "/certificates/info/x", 204, "infoCertificate alias=x"},
        RouteCase{"GET", "/certificates/generateCert/x?outform=pem", 204,
                  "generateCertificate alias=x outform=pem"},
        RouteCase{"GET", "/certificates", 204, "listCertificates outform=der"},
        // Cleaning of the path.
        RouteCase{"GET", "/config/communication/", 204, "listProfiles"},
        RouteCase{"GET", "/config/communication//x/", 204, "fetchProfile name=x"},
        RouteCase{"GET", "/config/./x/../communication", 204, "listProfiles"},
        RouteCase{"get", "/system/info", 204, "fetchInfo"},
        // Values are decoded after matching: %2F stays in its segment.
        RouteCase{"GET", "/config/mux/p/t/a%2Fb", 204,
                  "fetchMuxProfile comm_profile=p cls_type=t cls_id=a/b"},
        RouteCase{"DELETE", "/config/mux/p/t.x-1/9", 204,
                  "deleteMuxProfile comm_profile=p cls_type=t.x-1 cls_id=9"},
        RouteCase{"GET", "/config/mux/p/t/9/activate/on", 204,
                  "activateMuxProfile active=true comm_profile=p cls_type=t cls_id=9"},
        RouteCase{"GET", "/config/mux/p", 204, "listMuxProfiles comm_profile=p"},
        RouteCase{"GET", "/config/communication/\xc3\x84rger_1.x", 204,
                  "fetchProfile name=\xc3\x84rger_1.x"},
        RouteCase{"GET", "/config/communication/%C3%84rger_1.x/test", 204,
                  "testProfile name=\xc3\x84rger_1.x"},
        RouteCase{"DELETE", "/config/communication/p", 204, "deleteProfile name=p"},
        // The boolean words.
        RouteCase{"GET", "/certificates/smgwAuto/YES", 204, "setSmgwAutodetect active=true"},
        RouteCase{"GET", "/certificates/smgwAuto/Enabled", 204, "setSmgwAutodetect active=true"},
        RouteCase{"GET", "/certificates/smgwAuto/t", 204, "setSmgwAutodetect active=true"},
        RouteCase{"GET", "/certificates/smgwAuto/false", 204, "setSmgwAutodetect active=false"},
        RouteCase{"GET", "/certificates/smgwAuto/2", 204, "setSmgwAutodetect active=false"},
        RouteCase{"GET", "/certificates/smgwAuto/nein", 204, "setSmgwAutodetect active=false"},
        RouteCase{"GET", "/config/communication/p/activate/1", 204,
                  "activateProfile active=true name=p"},
        // Query values: empty means absent, the last repetition counts.
        RouteCase{"GET", "/certificates?outform=", 204, "listCertificates outform=der"},
        RouteCase{"GET", "/certificates?outform=pem&outform=der", 204,
                  "listCertificates outform=der"},
        RouteCase{"GET", "/logbook?from=2024-01-05&to=", 204, "fetchLogbook from=2024-01-05 to=-"},
        RouteCase{"GET", "/logbook?to=x+y", 204, "fetchLogbook from=- to=x y"},
        // No operation.
        RouteCase{"GET", "/uix", 404, ""}, RouteCase{"GET", "/debug/pprof", 404, ""},
        RouteCase{"GET", "/certificates/a/b", 404, ""},
        RouteCase{"PUT", "/config/communication", 405, ""},
        RouteCase{"HEAD", "/system/info", 405, ""}));

// A fresh EchoAPI is used here rather than the shared one; the 404 message quotes the path as
// sent, neither cleaned nor decoded.
TEST(RoutingAnswersTest, NotFoundAndMethodNotAllowedNameThePathAndTheMethods) {
  EchoAPI api;
  auto answer = api.Send({"GET", "/a%20b//c"});
  EXPECT_EQ(answer.status, 404u);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  EXPECT_EQ(answer.Body(), "{\"code\":404,\"message\":\"path /a%20b//c was not found\"}\n");

  answer = api.Send({"PUT", "/config/communication"});
  EXPECT_EQ(answer.status, 405u);
  // The test accepts either order of the allowed methods, so it fixes no order; the 405 body then
  // repeats whatever order the header has.
  EXPECT_TRUE(answer.Header("Allow") == "GET,POST" || answer.Header("Allow") == "POST,GET");
  EXPECT_EQ(answer.Body(), "{\"code\":405,\"message\":\"method PUT is not allowed, but [" +
                               answer.Header("Allow") + "] are\"}\n");

  answer = api.Send({"HEAD", "/system/info"});
  EXPECT_EQ(answer.status, 405u);
  // HEAD also gets 405 with Allow "GET", but with an empty body.
  EXPECT_EQ(answer.Body(), "");
  EXPECT_EQ(answer.Header("Allow"), "GET");
}

}  // namespace
}  // namespace orvane::control::restapi::operations
