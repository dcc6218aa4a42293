#include "services/certmanager/certificate_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "support/tls/certs.h"

namespace orvane::services::certmanager {
namespace {

namespace tls = support::tls;
using platform::error::Error;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

std::string Hex(const std::string& bytes, bool upper = false) {
  static const char* lower_digits = "0123456789abcdef";
  static const char* upper_digits = "0123456789ABCDEF";
  const char* digits = upper ? upper_digits : lower_digits;
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class ProfileCertificateText : public ::testing::Test {
 protected:
  platform::ossl::EvpPkeyPtr key_ = tls::MakeEcKey("brainpoolP384r1");
  platform::ossl::X509Ptr cert_ = tls::MakeCertificate(key_.get(), {});
};

TEST_F(ProfileCertificateText, ReadsHexOfDerAndOfPem) {
  for (const std::string& hex :
       {Hex(tls::CertDer(cert_.get())), Hex(tls::CertDer(cert_.get()), true),
        Hex(tls::CertPem(cert_.get())), Hex("leading words\n" + tls::CertPem(cert_.get()))}) {
    auto cert = ExtractCertificate(hex);
    ASSERT_TRUE(cert.ok()) << cert.error().Text();
    EXPECT_EQ(X509_cmp(cert->get(), cert_.get()), 0);
    EXPECT_FALSE(ValidateCertificate(hex));
  }
}

TEST_F(ProfileCertificateText, FailuresPrintTheirDiagnostics) {
  struct Case {
    std::string hex;
    std::string error;
    std::string printed;  // by ValidateCertificate
  };
  auto expired_key = tls::MakeEcKey("prime256v1");
  tls::CertSpec expired_spec;
  expired_spec.days = -1;
  auto expired = tls::MakeCertificate(expired_key.get(), expired_spec);
  const std::vector<Case> cases = {
      {"abc", "encoding/hex: odd length hex string",
       "failed to decode the hex data: encoding/hex: odd length hex string\n"
       "failed to parse certificate: encoding/hex: odd length hex string\n"},
      {"zz", "encoding/hex: invalid byte: U+007A 'z'",
       "failed to decode the hex data: encoding/hex: invalid byte: U+007A 'z'\n"
       "failed to parse certificate: encoding/hex: invalid byte: U+007A 'z'\n"},
      {"3003020101", "x509: malformed certificate",
       "failed to parse certificate: x509: malformed certificate\n"
       "failed to parse certificate: x509: malformed certificate\n"},
      {Hex(tls::CertDer(expired.get())), "x509: certificate has expired or is not yet valid",
       "failed to verify certificate: x509: certificate has expired or is not yet valid\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex.substr(0, 20));
    CaptureStdout();
    Error err = ValidateCertificate(c.hex);
    EXPECT_EQ(GetCapturedStdout(), c.printed);
    EXPECT_EQ(err.Text(), c.error);
  }
}

TEST_F(ProfileCertificateText, CertificateOnAnUnknownCurveIsRefused) {
  auto key = tls::MakeEcKey("secp256k1");
  auto cert = tls::MakeCertificate(key.get(), {});
  CaptureStdout();
  auto extracted = ExtractCertificate(Hex(tls::CertDer(cert.get())));
  GetCapturedStdout();
  EXPECT_FALSE(extracted.ok());
}

}  // namespace
}  // namespace orvane::services::certmanager
