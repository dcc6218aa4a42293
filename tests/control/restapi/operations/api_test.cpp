// The API object's defaults, the fixed documents and the responders as they
// reach the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control/restapi/operations/embedded_spec.h"
#include "control/restapi/operations/orvane_api.h"
#include "control/restapi/operations/route_table.h"
#include "support/http/exchange.h"

namespace orvane::control::restapi::operations {
namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::Exchange;

// The constructor builds api_ rather than SetUp, so derived fixtures such as RespondTest find it
// ready in their bodies. Each test gets a fresh API object.
class APITest : public testing::Test {
 protected:
  APITest() {
    auto spec = LoadEmbeddedSpec();
    EXPECT_TRUE(spec) << spec.error().Text();
    api_ = NewOrvaneAPI(*spec);
  }

  std::shared_ptr<OrvaneAPI> api_;
};

// With no handlers registered, each route answers 501 with a JSON string naming its operation. The
// table covers a plain path, one with several path parameters and a mixed-case operation name.
TEST_F(APITest, UnregisteredSlotsAnswerNotImplementedWithTheirNames) {
  const auto handler = api_->Serve();
  const std::pair<const char*, const char*> cases[] = {
      {"/certificates", "CertificatesListCertificates"},
      {"/config/mux/p/t/1/activate/on", "MultiplexprofileActivateMuxProfile"},
      {"/certificates/renewTlsCert", "CertificatesRenewTLSCert"},
      {"/system/info", "SystemFetchInfo"},
  };
  for (const auto& [target, name] : cases) {
    const auto answer = Exchange(handler, {"GET", target});
    EXPECT_EQ(answer.status, 501u) << target;
    EXPECT_EQ(answer.Header("Content-Type"), "application/json");
    // The body is a bare JSON string, not a code/message object, followed by a newline.
    EXPECT_EQ(answer.Body(),
              std::string("\"operation ") + name + " has not yet been implemented\"\n");
  }
  // The default basic authentication refuses with its own code.
  const auto answer =
      Exchange(handler, {"GET", "/certificates/requestTlsCert", {{"Authorization", "Basic dTpw"}}});
  // The default authenticator answers 501 as a code/message object, unlike the bare string of the
  // default handlers. The double space in the message is part of the expected text.
  EXPECT_EQ(answer.status, 501u);
  EXPECT_EQ(
      answer.Body(),
      "{\"code\":501,\"message\":\"basic auth  (basicAuth) has not yet been implemented\"}\n");
}

TEST_F(APITest, ValidateNamesEveryMissingRegistration) {
  // A freshly built API has every slot filled with a default, so Validate returns no error. The
  // error object is false when there is nothing to report.
  EXPECT_FALSE(api_->Validate());
  api_->JSONProducer = nullptr;
  api_->MultiplexprofileActivateMuxProfileHandler = nullptr;
  api_->CommprofileTestProfileHandler = nullptr;
  // The message names each slot that was set to null. Handlers carry their lowercase group prefix,
  // while the producer carries only its own name.
  const auto error = api_->Validate();
  ASSERT_TRUE(error);
  EXPECT_EQ(error.Text(),
            "missing registration: JSONProducer, multiplexprofile.ActivateMuxProfileHandler, "
            "commprofile.TestProfileHandler");
}

TEST_F(APITest, ServesTheDefinitionAndTheReferencePage) {
  const auto handler = api_->Serve();
  auto answer = Exchange(handler, {"GET", "/swagger.json"});
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  EXPECT_EQ(answer.Header("Content-Length"), std::to_string(EmbeddedSpec().size()));
  EXPECT_EQ(answer.Body(), EmbeddedSpec());

  // The reference page, served as HTML.
  answer = Exchange(handler, {"GET", "/docs"});
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(answer.Body(), HasSubstr("<title>Orvane Kontrollkanal</title>"));
  EXPECT_THAT(answer.Body(), HasSubstr("src=\"/swagger/"));
  EXPECT_THAT(answer.Body(), HasSubstr("\"/swagger.json\""));
  EXPECT_THAT(answer.Body(), HasSubstr("validatorUrl: null"));
  // Together with the check below, this requires every script and stylesheet to come from
  // /swagger/ on the same server. No "//cdn" and no "http" may appear anywhere, which also rules
  // out absolute links to any host.
  EXPECT_THAT(answer.Body(), Not(HasSubstr("//cdn")));
  EXPECT_THAT(answer.Body(), Not(HasSubstr("http")));
}

// One handler per answer kind, all on GET /system/info.
struct RespondCase {
  const char* name;
  // Called inside the handler, so each case builds its responder fresh on every request.
  std::function<ResponderPtr()> respond;
  unsigned status;
  const char* content_type;  // nullptr: no header
  std::string body;
};

// Inherits APITest so every parameter gets its own api_ and handler slot.
class RespondTest : public APITest, public testing::WithParamInterface<RespondCase> {};

TEST_P(RespondTest, WritesStatusHeadersAndBody) {
  const auto& c = GetParam();
  // [&] captures c by reference. GetParam's value lives for the whole test, and the handler runs
  // within the Exchange below.
  api_->SystemFetchInfoHandler =
      std::make_shared<FetchInfoHandlerFunc>([&](FetchInfoParams) { return c.respond(); });
  const auto answer = Exchange(api_->Serve(), {"GET", "/system/info"});
  EXPECT_EQ(answer.status, c.status);
  // A null content type means the header must be absent, as for the EmptyResponder cases; the
  // other responders always name application/json, even with an empty body.
  if (c.content_type == nullptr) {
    EXPECT_FALSE(answer.HasHeader("Content-Type")) << answer.wire;
  } else {
    EXPECT_EQ(answer.Header("Content-Type"), c.content_type);
  }
  EXPECT_EQ(answer.Body(), c.body);
  EXPECT_EQ(answer.Header("Connection"), "close");
}

models::SystemInformation Info(std::string name) {
  // The fields are name, serial, smgwAddress and version, in the order the expected JSON shows
  // them.
  return {std::move(name), "DEV-1", "127.0.0.1", "2.6-248"};
}

std::vector<models::CertificateProfile> Certificates(std::size_t n) {
  std::vector<models::CertificateProfile> out;
  for (std::size_t i = 0; i < n; ++i) {
    // 1000 characters of certificate data per entry, so the 50 entries used below make a list of
    // about 51 KB as JSON.
    out.push_back({"a" + std::to_string(i), std::string(1000, 'f')});
  }
  return out;
}

// Builds the exact text both list responders must write: members in alias, cert_data order, no
// spaces, and a trailing newline. For n = 1 it is [{"alias":"a0","cert_data":"fff…"}] followed by
// "\n".
std::string CertificatesJson(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    // The std::string on the right side makes the + a string concatenation even though the left
    // side is a const char*.
    out += (i ? "," : "") + std::string("{\"alias\":\"a") + std::to_string(i) +
           "\",\"cert_data\":\"" + std::string(1000, 'f') + "\"}";
  }
  return out + "]\n";
}

// The cases show that "<a&b>" is written without HTML escaping, that the invalid byte 0xff becomes
// EF BF BD, and that a responder without payload still names application/json with an empty body.
INSTANTIATE_TEST_SUITE_P(
    Table, RespondTest,
    testing::Values(
        RespondCase{"Record", [] { return Respond<FetchInfoOK>(Info("<a&b>")); }, 200,
                    "application/json",
                    "{\"name\":\"<a&b>\",\"serial\":\"DEV-1\",\"smgwAddress\":\"127.0.0.1\","
                    "\"version\":\"2.6-248\"}\n"},
        RespondCase{"InvalidUtf8Replaced", [] { return Respond<FetchInfoOK>(Info("a\xff")); }, 200,
                    "application/json",
                    "{\"name\":\"a\xef\xbf\xbd\",\"serial\":\"DEV-1\",\"smgwAddress\":"
                    "\"127.0.0.1\",\"version\":\"2.6-248\"}\n"},
        RespondCase{"RecordWithoutPayload", [] { return Respond<FetchInfoOK>(); }, 200,
                    "application/json", ""},
        RespondCase{"ServiceFailure",
                    [] {
                      // The error's text becomes "message", and "details" is written as null when
                      // none are given.
                      return Respond<ErrorResponder<500>>(
                          ServiceFailure(platform::error::Error::New("disk full")));
                    },
                    500, "application/json", "{\"details\":null,\"message\":\"disk full\"}\n"},
        RespondCase{"FailureWithoutBody", [] { return Respond<ErrorResponder<500>>(); }, 500,
                    "application/json", ""},
        RespondCase{"NoContent", [] { return Respond<EmptyResponder<204>>(); }, 204, nullptr, ""},
        RespondCase{"NotFound", [] { return Respond<EmptyResponder<404>>(); }, 404, nullptr, ""},
        RespondCase{"EmptyList",
                    [] { return Respond<ListResponder<models::CertificateProfile>>(); }, 200,
                    "application/json", "[]\n"},
        RespondCase{
            "LongList",
            [] { return Respond<ListResponder<models::CertificateProfile>>(Certificates(50)); },
            200, "application/json", CertificatesJson(50)}),
    [](const auto& info) { return std::string(info.param.name); });

// The list goes out with Transfer-Encoding: chunked and no Content-Length. Once decoded, its body
// is the same text the LongList case expects from ListResponder.
TEST_F(APITest, ListsAreStreamedInChunks) {
  api_->CertificatesListCertificatesHandler = std::make_shared<ListCertificatesHandlerFunc>(
      [](ListCertificatesParams) { return Respond<ListCertificatesOK>(Certificates(50)); });
  const auto answer = Exchange(api_->Serve(), {"GET", "/certificates"});
  EXPECT_EQ(answer.Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(answer.HasHeader("Content-Length"));
  EXPECT_EQ(answer.Body(), CertificatesJson(50));
}

TEST_F(APITest, AnswerWithoutAdmittedTypeHasAnEmptyContentTypeAndJson) {
  api_->SystemFetchInfoHandler = std::make_shared<FetchInfoHandlerFunc>(
      [](FetchInfoParams) { return Respond<FetchInfoOK>(Info("orvane")); });
  // Only JSON can be produced, yet this GET still gets 200 with an empty Content-Type header and a
  // JSON body. By contrast, the binding table expects 406 for the POST to /system/settings with
  // the same Accept.
  const auto answer = Exchange(api_->Serve(), {"GET", "/system/info", {{"Accept", "text/html"}}});
  EXPECT_EQ(answer.status, 200u);
  EXPECT_TRUE(answer.HasHeader("Content-Type"));
  EXPECT_EQ(answer.Header("Content-Type"), "");
  EXPECT_THAT(answer.Body(), HasSubstr("\"name\":\"orvane\""));
}

TEST_F(APITest, ChallengeOfTheCertificateRequest) {
  // Accepts any pair and returns it as the principal, so the handler can check exactly what was
  // parsed from the header.
  api_->BasicAuthAuth = [](const std::string& user, const std::string& password) {
    return AuthResult{models::Principal{user, password}, std::nullopt};
  };
  api_->CertificatesRequestTLSCertHandler = std::make_shared<RequestTLSCertHandlerFunc>(
      [](RequestTLSCertParams, OptionalPrincipal principal) {
        EXPECT_EQ(principal->Username, "u");
        // The password keeps its colon, so only the first colon separates user from password; the
        // lowercase "basic" scheme is accepted too.
        EXPECT_EQ(principal->Password, "p:w");
        return Respond<RequestTLSCertUnauthorized>(
            RequestTLSCertUnauthorized().WithWWWAuthenticate("Basic"));
      });
  const auto handler = api_->Serve();
  auto answer = Exchange(
      handler,
      {"GET", "/certificates/requestTlsCert", {{"Authorization", "basic dTpwOnc="}}});  // u:p:w
  EXPECT_EQ(answer.status, 401u);
  // The handler's own challenge reaches the wire unchanged, and this 401 carries no Content-Type
  // because there is no body.
  EXPECT_EQ(answer.Header("WWW-Authenticate"), "Basic");
  EXPECT_FALSE(answer.HasHeader("Content-Type"));

  answer = Exchange(handler, {"GET", "/certificates/requestTlsCert"});
  EXPECT_EQ(answer.status, 401u);
  // With no credentials the handler does not run; the default challenge with realm "API" comes
  // back instead of the handler's "Basic".
  EXPECT_EQ(answer.Header("WWW-Authenticate"), "Basic realm=\"API\"");
}

TEST_F(APITest, HeadOfTheDefinitionHasItsLengthAndNoBody) {
  const auto answer = Exchange(api_->Serve(), {"HEAD", "/swagger.json"});
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.Header("Content-Length"), std::to_string(EmbeddedSpec().size()));
  // Nothing may follow the blank line that ends the head, even though Content-Length names the
  // definition's full size.
  EXPECT_EQ(answer.wire.substr(answer.wire.find("\r\n\r\n") + 4), "");
}

}  // namespace
}  // namespace orvane::control::restapi::operations
