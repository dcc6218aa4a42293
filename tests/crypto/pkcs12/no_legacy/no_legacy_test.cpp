// Without OpenSSL's legacy provider there is no RC2: the codec must say so
// plainly, and still handle what needs only triple DES. This runs in a binary
// of its own because the provider is loaded once per process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "crypto/pkcs12/fixtures.h"
#include "crypto/pkcs12/password.h"
#include "crypto/pkcs12/pkcs12.h"
#include "crypto/pkcs12/pkcs8.h"
#include "support/tls/certs.h"

namespace orvane::crypto::pkcs12 {
namespace {

using namespace test;
namespace tls = support::tls;

TEST(Pkcs12WithoutLegacyProvider, ReportsTheMissingProviderAndKeepsTripleDes) {
  // OpenSSL looks for provider modules here when it first loads one.
  ASSERT_EQ(setenv("OPENSSL_MODULES", "/nonexistent/openssl-modules", 1), 0);
  const std::string missing =
      "pkcs12: the OpenSSL legacy provider, which holds RC2, cannot be loaded: ";

  auto key = KeyFromFile(DataDir() / "p256.key");
  const Bytes cert = CertDerOf(tls::CertFromFile(DataDir() / "p256.crt").get());
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto file = Encode(SecureRandom(), *key, cert, {}, "pw");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().Text().rfind(missing, 0), 0u) << file.error().Text();
    EXPECT_EQ(DecodeOutcome(ReadBytes(DataDir() / "p256-golden.p12"), "golden").rfind(missing, 0),
              0u);
  }

  const Bytes pass = BmpPassword("pw").value();
  const Bytes plain_certs =
      Pfx({DataSafe({CertBag(cert)}), DataSafe({ShroudedKeyBag(MarshalPkcs8(*key).value(), pass)})},
          pass);
  EXPECT_EQ(DecodeOutcome(plain_certs, "pw"), "ok");
}

}  // namespace
}  // namespace orvane::crypto::pkcs12
