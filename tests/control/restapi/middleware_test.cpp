// The layers in front of the API, seen by curl through the real server: a
// table of requests with the status, headers and body each must get.
#include "control/restapi/middleware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include "server_fixture.h"

namespace orvane::control::restapi::testing {
namespace {

namespace http = boost::beast::http;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The trailing newline is part of the definition, so the /swagger/swagger.json case expects a
// Content-Length of kSpec.size() that counts it, and it compares the body against the whole
// string.
const std::string kSpec = R"({"swagger":"2.0","info":{"title":"test"}})"
                          "\n";

// Stands for the API: 404 for most paths, a 401 with the challenge the
// operation runtime sets, and an echo of what arrived.
boost::asio::awaitable<platform::http::Response> Api(const platform::http::Request& request) {
  // Every answer starts as 404 in the request's own HTTP version. The branches below only change
  // the status, add a header or fill the body, so Content-Type stays application/json on every
  // path, the 401 included.
  platform::http::Head head = platform::http::MakeHead(http::status::not_found, request.version());
  head.set(http::field::content_type, "application/json");
  const std::string target(request.target());
  std::string body;
  // A 401 with an empty body and a realm-bearing Basic challenge. The second test expects the
  // client to see exactly one WWW-Authenticate whose value is "basic", so the layers replace this
  // header rather than adding a second one.
  if (target == "/auth") {
    head.result(http::status::unauthorized);
    head.set(http::field::www_authenticate, "Basic realm=\"API\"");
  } else if (target.rfind("/echo", 0) == 0) {
    head.result(http::status::ok);
    body = std::string(request.method_string()) + " " + target + " " +
           std::to_string(request.body().size());
  } else {
    // The message repeats the target as the API received it. This lets the table tell which paths
    // the layers passed through: "/uix" comes back as "path /uix was not found".
    body = "{\"code\":404,\"message\":\"path " + target + " was not found\"}\n";
  }
  co_return platform::http::TextAnswer(std::move(head), std::move(body));
}

// Runs the real server from ServerFixture with SetupGlobalMiddleware wrapped around Api, so each
// curl request crosses the layers before any of it reaches Api. SetUp calls Build before server_
// is used and Run only after the handler is set.
class Middleware : public ServerFixture {
 protected:
  void SetUp() override {
    Build(nullptr);
    server_->SetHandler(
        SetupGlobalMiddleware(Api, {kSpec, nullptr}, server_->Counters(), blocking_));
    Run();
  }
  platform::lane::Lane blocking_{"blocking", 1};
};

// Each case is a list of curl arguments whose last element is a path. The loop turns that path
// into a full URL and checks the same cross-origin headers and "Connection: close" on every
// answer, whatever its status.
TEST_F(Middleware, EveryAnswerCarriesTheCrossOriginHeadersAndClosesTheConnection) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string header;  // "Name: value" that must be present, or empty
    std::string body;    // a part of the body, or empty
  };
  // An empty header or body means no check: the header test is skipped, and HasSubstr of an empty
  // string matches any body.
  const Case cases[] = {
      {{"-X", "OPTIONS", "/nowhere/at/all"}, 200, "Content-Length: 0", ""},
      {{"/uix"}, 404, "", "path /uix was not found"},
      {{"/swagger"}, 302, "Location: /swagger/", "<a href=\"/swagger/\">Found</a>"},
      {{"/api/help"}, 302, "Location: /swagger/", ""},
      {{"/ui"}, 302, "Location: /ui/", ""},
      {{"-I", "/ui"}, 302, "Content-Type: text/html; charset=utf-8", ""},
      {{"/swagger/swagger.json"}, 200, "Content-Length: " + std::to_string(kSpec.size()), kSpec},
      {{"/swagger.json"}, 404, "", ""},
      // Without a web file store the files' paths go on to the API.
      {{"/ui/index.html"}, 404, "", "path /ui/index.html was not found"},
      {{"/debug/pprof"}, 404, "", "path /debug/pprof was not found"},
      {{"/debug/pprof/goroutine"}, 404, "", ""},
      {{"/debug/pprof/"}, 200, "Content-Type: text/html; charset=utf-8", "heap"},
      {{"/debug/pprof/cmdline"}, 200, "", "control_restapi_test"},
      {{"/debug/pprof/heap"}, 200, "Content-Type: text/xml; charset=utf-8", "<malloc"},
      {{"/debug/pprof/threads"}, 200, "", "threads: "},
      {{"/debug/pprof/symbol"}, 200, "", "num_symbols: 1"},
      {{"/debug/pprof/profile?seconds=30"}, 501, "", "not available"},
      {{"/debug/pprof/trace?seconds=30"}, 501, "", ""},
      {{"/debug/pprof/threadcreate"}, 501, "", ""},
      {{"/debug/pprof/block"}, 501, "", ""},
      // curl asks with "Expect: 100-continue" for bodies over 1 KiB.
      {{"--data-binary", std::string(100000, 'y'), "/echo"}, 200, "", "POST /echo 100000"},
      {{"--data-binary", "@-", "/echo"}, 200, "", "POST /echo 0"},
  };
  for (const auto& c : cases) {
    // All arguments but the last pass through unchanged; end() - 1 needs each case to hold at
    // least one argument.
    std::vector<std::string> args(c.args.begin(), c.args.end() - 1);
    args.push_back(Url(c.args.back()));
    const CurlAnswer answer = Curl(args);
    const std::string what = c.args.back();
    // ASSERT ends the whole test at the first case where curl fails, since a failed transfer
    // leaves no status or headers to compare.
    ASSERT_EQ(answer.exit, 0) << what;
    EXPECT_EQ(answer.status, c.status) << what;
    // ElementsAre with a single value also requires the header to appear exactly once, so a layer
    // that added it twice would fail here.
    EXPECT_THAT(answer.Header("Access-Control-Allow-Origin"), ElementsAre("*")) << what;
    EXPECT_THAT(answer.Header("Access-Control-Allow-Methods"),
                ElementsAre("POST, GET, OPTIONS, PUT, DELETE"))
        << what;
    EXPECT_THAT(answer.Header("Access-Control-Allow-Headers"),
                ElementsAre("Accept, Content-Type, Content-Length, Accept-Encoding, X-CSRF-Token, "
                            "Authorization"))
        << what;
    EXPECT_THAT(answer.Header("Connection"), ElementsAre("close")) << what;
    if (!c.header.empty()) {
      // Appending "\r\n" pins the match to the end of the header line, so "Location: /swagger/"
      // does not also pass for a longer location.
      EXPECT_THAT(answer.head, HasSubstr(c.header + "\r\n")) << what;
    }
    EXPECT_THAT(answer.body, HasSubstr(c.body)) << what;
  }
}

TEST_F(Middleware, OptionsAnswersWithoutBodyAndUnauthorizedCarriesOneBasicChallenge) {
  // Api answers /auth with 401 for any method, so a 200 with no body here shows that the layers
  // answer OPTIONS themselves without calling the API.
  const CurlAnswer options = Curl({"-X", "OPTIONS", Url("/auth")});
  EXPECT_EQ(options.status, 200);
  EXPECT_THAT(options.body, IsEmpty());

  const CurlAnswer unauthorized = Curl({Url("/auth")});
  EXPECT_EQ(unauthorized.status, 401);
  EXPECT_THAT(unauthorized.Header("WWW-Authenticate"), ElementsAre("basic"));
  // Only the exact method word is OPTIONS.
  EXPECT_EQ(Curl({"-X", "options", Url("/x")}).status, 404);
}

TEST_F(Middleware, VarsShowFiguresButNeverTheEnvironment) {
  setenv("ORVANE_SECRET_MARKER", "marker-value-42", 1);
  // This request and the later /debug/vars request are the two that "requests" must count, and
  // this one supplies the 2xx answer checked below.
  Curl({Url("/echo")});
  const CurlAnswer answer = Curl({Url("/debug/vars")});
  ASSERT_EQ(answer.status, 200);
  EXPECT_THAT(answer.Header("Content-Type"), ElementsAre("application/json; charset=utf-8"));
  // Checked on the raw text before parsing, so the marker must not appear anywhere, whatever key
  // it might sit under.
  EXPECT_THAT(answer.body, Not(HasSubstr("marker-value-42")));
  const auto vars = nlohmann::json::parse(answer.body);
  EXPECT_TRUE(vars["cmdline"].is_array());
  EXPECT_GT(vars["memory"]["process"]["VmRSS"].get<long long>(), 0);
  EXPECT_TRUE(vars["memory"]["allocator"].contains("in_use"));
  EXPECT_GE(vars["threads"].get<int>(), 3);
  EXPECT_GE(vars["uptime"].get<double>(), 0.0);
  EXPECT_GE(vars["requests"]["requests"].get<int>(), 2);
  EXPECT_GE(vars["requests"]["answers"]["2xx"].get<int>(), 1);
}

// A shared library's exported function and one of the program's own, which
// the program does not export.
TEST_F(Middleware, SymbolNamesProgramAndLibraryAddresses) {
  // Each address is printed with %p and posted with "+0x1" appended. Only the answer line for the
  // printed address is checked: the address, one space, the demangled name and a newline.
  const struct {
    const void* function;
    std::string name;
  } cases[] = {
      {reinterpret_cast<const void*>(&setenv), "setenv"},
      {reinterpret_cast<const void*>(&DecodedPath),
       "orvane::control::restapi::DecodedPath[abi:cxx11](std::basic_string_view<char, "
       "std::char_traits<char> >)"},
  };
  for (const auto& c : cases) {
    char address[32];
    // 32 bytes hold any %p rendering of a 64-bit pointer, "0x" plus 16 hex digits and the
    // terminator.
    std::snprintf(address, sizeof address, "%p", c.function);
    const CurlAnswer answer =
        Curl({"--data-binary", std::string(address) + "+0x1", Url("/debug/pprof/symbol")});
    EXPECT_EQ(answer.status, 200);
    EXPECT_THAT(answer.body, HasSubstr(std::string(address) + " " + c.name + "\n"));
  }
}
}  // namespace
}  // namespace orvane::control::restapi::testing
