/*
 * Tests the certificate endpoints through the HandlerTest fixture, with real routing over a
 * scratch key store. One test walks a generated certificate through listing, DER and PEM fetches,
 * info, regeneration and deletion, checking the status codes and headers. The others cover
 * failures reported as 500 with a JSON message, the smgwAuto switch (including when it cannot be
 * saved), aliases used as key-store file names, and TLS certificate requests with and without a
 * configured PKI.
 */
#include "control/handler/certificates.h"

#include <gmock/gmock.h>

#include "fixture.h"
#include "support/tls/certs.h"

namespace orvane::control::handler {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// Lower-case hex with two digits per byte, high nibble first. "-" (0x2d), for example, becomes
// "2d". `cert_data` is hex text, so PEM markers have to be compared in this form.
std::string Hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

TEST_F(HandlerTest, GeneratedCertificateIsListedFetchedShownAndDeleted) {
  Start();
  EXPECT_EQ(Get("/certificates").Body(), "[]\n");

  auto answer = Get("/certificates/generateCert/router");
  ASSERT_EQ(answer.status, 200u) << answer.Body();
  auto json = models::ParseJson(answer.Body());
  EXPECT_EQ((*json)["alias"], "router");
  const std::string der = (*json)["cert_data"];
  // "30" is the hex of the first byte, 0x30, the DER SEQUENCE tag.
  EXPECT_THAT(der, StartsWith("30"));  // a DER sequence

  answer = Get("/certificates/router?outform=pem");
  ASSERT_EQ(answer.status, 200u);
  const std::string pem = (*models::ParseJson(answer.Body()))["cert_data"];
  EXPECT_THAT(pem, StartsWith(Hex("-----BEGIN CERTIFICATE-----\n")));
  EXPECT_THAT(pem, EndsWith(Hex("-----END CERTIFICATE-----\n")));
  EXPECT_EQ(Get("/certificates/router").Body(),
            "{\"alias\":\"router\",\"cert_data\":\"" + der + "\"}\n");
  EXPECT_EQ(Get("/certificates").Body(),
            "[{\"alias\":\"router\",\"cert_data\":\"" + der + "\"}]\n");

  answer = Get("/certificates/info/router");
  ASSERT_EQ(answer.status, 200u);
  json = models::ParseJson(answer.Body());
  EXPECT_EQ((*json)["alias"], "router");
  // The fixture sets the serial number option and the device ID to "DEV-42", and the info text
  // shows it after the alias.
  EXPECT_THAT(std::string((*json)["cert_info"]), HasSubstr("router (DEV-42)"));

  // Generating again replaces the pair.
  answer = Get("/certificates/generateCert/router");
  ASSERT_EQ(answer.status, 200u);
  // A second generation under the same alias yields different DER, so the stored pair was replaced
  // rather than kept.
  EXPECT_NE(std::string((*models::ParseJson(answer.Body()))["cert_data"]), der);

  // A successful delete answers 204 with no Content-Type. After that, both lookups answer 404 with
  // an empty body, and a repeated delete answers 404 too.
  answer = Send({"DELETE", "/certificates/router"});
  EXPECT_EQ(answer.status, 204u);
  EXPECT_FALSE(answer.HasHeader("Content-Type"));
  for (const char* target : {"/certificates/router", "/certificates/info/router"}) {
    answer = Get(target);
    EXPECT_EQ(answer.status, 404u) << target;
    EXPECT_EQ(answer.Body(), "");
    EXPECT_FALSE(answer.HasHeader("Content-Type"));
  }
  EXPECT_EQ(Send({"DELETE", "/certificates/router"}).status, 404u);
}

TEST_F(HandlerTest, CertificateFailuresAnswer500WithTheReason) {
  // This curve name is rejected by generation, and the exact failure text comes back in the JSON
  // "message" with "details" null.
  config_->CertCreateOptions.EcdsaCurve = "P-256";
  Start();
  auto answer = Get("/certificates/generateCert/x");
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  EXPECT_EQ(answer.Body(),
            "{\"details\":null,\"message\":\"unrecognized elliptic curve: \\\"P-256\\\"\"}\n");

  // A stored certificate whose text cannot be made is a failure, not an empty text.
  auto key = support::tls::MakeEcKey("prime256v1");
  // The certificate is stored directly through the manager, bypassing the endpoint: an Ed25519
  // certificate alongside an EC key. Its info cannot be produced, yet the certificate itself still
  // fetches with 200.
  auto cert = support::tls::CertFromFile(std::string(ORVANE_SOURCE_DIR) +
                                         "/tests/crypto/certinfo/data/ed25519.pem");
  // StoreCertificate yields a falsy value on success, so ASSERT_FALSE means the store worked.
  ASSERT_FALSE(runtime_->CertificateManager->StoreCertificate(
      "odd", services::certmanager::PrivateKey(key.release(), EVP_PKEY_free),
      connector::Certificate(cert.release(), X509_free)));
  answer = Get("/certificates/info/odd");
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.Body(),
            "{\"details\":null,\"message\":\"certinfo: Unknown public key type\"}\n");
  EXPECT_EQ(Get("/certificates/odd").status, 200u);
}

TEST_F(HandlerTest, GatewayCertificateSwitch) {
  Start();
  EXPECT_EQ(Get("/certificates/smgwAuto").Body(), "{\"active\":false}\n");
  // "YES" switches on and "nein" switches off, and a plain GET reads back the current value each
  // time.
  EXPECT_EQ(Get("/certificates/smgwAuto/YES").Body(), "{\"active\":true}\n");
  EXPECT_EQ(Get("/certificates/smgwAuto").Body(), "{\"active\":true}\n");
  EXPECT_EQ(Get("/certificates/smgwAuto/nein").Body(), "{\"active\":false}\n");
}

TEST_F(HandlerTest, SwitchThatCannotBeSavedHoldsAllTheSame) {
  // A folder where the properties file should be makes saving fail. Each answer still reports the
  // new value, and reading it back agrees.
  config_->SecondaryFile = dir_.Path().string();  // a folder: the file cannot be written
  Start();
  for (const char* value : {"on", "false"}) {
    const std::string active = value == std::string("on") ? "true" : "false";
    const auto answer = Get(std::string("/certificates/smgwAuto/") + value);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.Body(), "{\"active\":" + active + "}\n");
    EXPECT_EQ(Get("/certificates/smgwAuto").Body(), "{\"active\":" + active + "}\n");
  }
}

TEST_F(HandlerTest, AliasesAreFileNamesOfTheKeyStore) {
  Start();
  // The longest that fits, 251 characters and ".p12", can be stored.
  const std::string longest(251, 'k');
  auto answer = Get("/certificates/generateCert/" + longest);
  EXPECT_EQ(answer.status, 200u) << answer.Body();
  EXPECT_EQ(Get("/certificates/" + longest).status, 200u);
  // Control characters never reach a file name.
  for (const char* alias : {"%0A%0D", "a%00b", "x%09"}) {
    answer = Get(std::string("/certificates/generateCert/") + alias);
    EXPECT_EQ(answer.status, 500u) << alias;
    EXPECT_THAT(answer.Body(), HasSubstr("control character")) << alias;
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(config_->KeystorePath)) {
    files.push_back(entry.path().filename().string());
  }
  // The key store then holds exactly one file, so none of the refused aliases left a file behind.
  EXPECT_EQ(files, std::vector<std::string>{longest + ".p12"});
}

// Basic credentials of the user "u" with the password "p".
const std::pair<std::string, std::string> kCredentials = {"Authorization", "Basic dTpw"};

TEST_F(HandlerTest, WithoutThePkiTheRequestFailsAndTheRenewalIsRefused) {
  Start();
  // With the TLS client off, the runtime has no PKI. The request answers 500 with a JSON content
  // type but an empty body, and renewal is refused with 403 and no body.
  ASSERT_FALSE(runtime_->TlsPki);
  auto answer = Send({"GET", "/certificates/requestTlsCert", {kCredentials}});
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  EXPECT_EQ(answer.Body(), "");
  answer = Get("/certificates/renewTlsCert");
  EXPECT_EQ(answer.status, 403u);
  EXPECT_EQ(answer.Body(), "");
  EXPECT_FALSE(answer.HasHeader("Content-Type"));
  // Without credentials the runtime answers before the handler runs.
  EXPECT_EQ(Get("/certificates/requestTlsCert").status, 401u);
}

TEST_F(HandlerTest, UnreachablePkiServerFailsBothRequests) {
  config_->EnableTlsClient = true;
  // Port 1 on loopback refuses connections, so with a PKI present both the request and the renewal
  // answer 500 with an empty body.
  config_->TlsClientPki.ServerUrl = "https://127.0.0.1:1";  // nothing listens there
  Start();
  ASSERT_TRUE(runtime_->TlsPki);
  auto answer = Send({"GET", "/certificates/requestTlsCert", {kCredentials}});
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.Body(), "");
  answer = Get("/certificates/renewTlsCert");
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.Body(), "");
}

}  // namespace
}  // namespace orvane::control::handler
