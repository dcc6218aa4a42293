#include "crypto/certinfo/certinfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/process/process.h"
#include "support/tls/certs.h"

namespace orvane::crypto::certinfo {
namespace {

using testing::HasSubstr;
using testsupport::ReadFile;

const std::filesystem::path kData =
    std::filesystem::path(ORVANE_SOURCE_DIR) / "tests/crypto/certinfo/data";

// The fixed certificates (made by data/make.sh) with their reviewed texts in
// data/<name>.txt.
const char* const kGolden[] = {
    "rsa-all-extensions",  // every spelled-out extension, UTF-8 and unknown name attributes
    "rsa-pss-v1",          // version 1, RSA-PSS with SHA-384, exponent 3
    "brainpoolP256r1",     // all key usage bits, CA without path length, any usage
    "brainpoolP384r1",     // critical extensions, pathlen:0, one OCSP URI only
    "brainpoolP512r1",     // IPv4, IPv4-mapped and IPv6 addresses
    "brainpoolP256t1",     // a twisted-curve key is shown, though it may not sign
    "p256",                // CA issuers only
    "p384",                // a single CRL distribution point
    "p521",                // 521-bit coordinates, a policy
    "p256-leading-zero",   // X starts with a zero byte; empty names; a 71-byte signature
    "dsa",                 // DSA key and signature
    "unique-ids",          // unique ids, unknown signature algorithm, empty key usage and key id,
                           // invalid basic constraints, a five-component 2.5.29 OID
    "v3-no-extensions",    // no extension block and no empty line before the signature
};

TEST(CertificateText, MatchesGoldenTexts) {
  for (const char* name : kGolden) {
    SCOPED_TRACE(name);
    auto cert = support::tls::CertFromFile(kData / (std::string(name) + ".pem"));
    auto text = CertificateText(cert.get());
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(*text, ReadFile(kData / (std::string(name) + ".txt")));
  }
}

TEST(CertificateText, FailuresGiveAnErrorAndNoText) {
  const std::pair<const char*, const char*> cases[] = {
      {"ed25519", "certinfo: Unknown public key type"},
      {"bad-netscape-comment", "certinfo: Error parsing OID 2.16.840.1.113730.1.13"},
      {"bad-subject-key-id", "asn1: "},
      // Key bits the library cannot decode leave it without a key object.
      {"bad-rsa-key", "certinfo: Expected an RSA public key for type RSA"},
      {"bad-dsa-key", "certinfo: Expected a DSA public key for type DSA"},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    auto cert = support::tls::CertFromFile(kData / (std::string(name) + ".pem"));
    auto text = CertificateText(cert.get());
    ASSERT_FALSE(text);
    EXPECT_THAT(text.error().Text(), testing::StartsWith(error));
  }
}

// The lines of hex digits that follow the first line matching `header` that
// has any, joined without colons and with leading zeros removed.
std::string HexAfter(const std::string& text, const std::string& header) {
  std::istringstream lines(text);
  std::string line;
  const std::regex start(header);
  const std::regex hex_line("^ +([0-9a-f]{2}(:[0-9a-f]{2})*:?)$");
  std::string hex;
  bool collecting = false;
  while (std::getline(lines, line)) {
    if (collecting && std::regex_match(line, hex_line)) {
      for (char c : line) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
      }
      continue;
    }
    if (!hex.empty()) break;
    collecting = std::regex_search(line, start);
  }
  const auto first = hex.find_first_not_of('0');
  return first == std::string::npos ? "" : hex.substr(first);
}

std::string Match(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

// OpenSSL's own text uses another layout, but the values must agree.
TEST(CertificateText, ValuesAgreeWithOpensslText) {
  for (const char* name : kGolden) {
    SCOPED_TRACE(name);
    const auto path = kData / (std::string(name) + ".pem");
    testsupport::Child openssl({"openssl", "x509", "-noout", "-text", "-in", path.string()},
                               {.merge_errors = true});
    ASSERT_EQ(openssl.Wait(), 0);
    const std::string theirs = openssl.Output();
    auto cert = support::tls::CertFromFile(path);
    const std::string ours = *CertificateText(cert.get());

    if (theirs.find("        r: ") == std::string::npos) {  // DSA's is shown as r and s
      EXPECT_NE(HexAfter(ours, "^    Signature Algorithm: "), "");
      EXPECT_EQ(HexAfter(ours, "^    Signature Algorithm: "),
                HexAfter(theirs, "Signature Value:|Trailer Field:"));
    }
    for (const char* bound : {"Not Before: ", "Not After : "}) {
      // OpenSSL pads the day with a blank and says GMT.
      std::string date = Match(theirs, std::string(bound) + "(.*)");
      date = std::regex_replace(date, std::regex("  "), " ");
      date = std::regex_replace(date, std::regex("GMT$"), "UTC");
      EXPECT_EQ(Match(ours, std::string(bound) + "(.*)"), date);
    }
    const std::string serial = Match(theirs, "Serial Number: ([0-9]+ \\(0x[0-9a-f]+\\))");
    if (!serial.empty()) {
      EXPECT_EQ(Match(ours, "Serial Number: (.*)"), serial);
    } else {
      EXPECT_EQ(Match(ours, "Serial Number: [0-9]+ \\(0x([0-9a-f]+)\\)"),
                HexAfter(theirs, "Serial Number:$"));
    }
    if (ours.find("Public-Key: (") != std::string::npos) {
      EXPECT_EQ(Match(ours, "(Public-Key: \\(.*)"), Match(theirs, "(Public-Key: \\(.*)"));
    }
    if (ours.find("Modulus:") != std::string::npos) {
      EXPECT_EQ(HexAfter(ours, "Modulus:"), HexAfter(theirs, "Modulus:"));
      EXPECT_EQ(Match(ours, "(Exponent: .*)"), Match(theirs, "(Exponent: .*)"));
    }
    if (ours.find("Curve: ") != std::string::npos) {
      // OpenSSL shows the point as 04 || X || Y, each coordinate full size.
      const std::size_t digits =
          (std::stoul(Match(ours, "Public-Key: \\(([0-9]+) bit")) + 7) / 8 * 2;
      auto padded = [&](const std::string& hex) {
        return std::string(digits - hex.size(), '0') + hex;
      };
      EXPECT_EQ("4" + padded(HexAfter(ours, " X:$")) + padded(HexAfter(ours, " Y:$")),
                HexAfter(theirs, "pub: *$"));
    }
    for (const char* component : {"pub:", "P:", "Q:", "G:"}) {
      if (ours.find("Public Key Algorithm: DSA") != std::string::npos) {
        EXPECT_EQ(HexAfter(ours, std::string(" ") + component + " *$"),
                  HexAfter(theirs, std::string(" ") + component + " *$"))
            << component;
      }
    }
  }
}

TEST(CertificateText, MadeCertificatesShowTheirExtensions) {
  // Certificates built at run time, so the texts do not hinge on fixed bytes.
  auto key = support::tls::MakeEcKey("brainpoolP384r1");
  support::tls::CertSpec spec;
  spec.subject = "/C=DE/O=Example/CN=gateway";
  spec.serial = 0;
  spec.extensions = {{"keyUsage", "critical,keyAgreement"},
                     {"basicConstraints", "CA:TRUE,pathlen:7"},
                     {"1.2.3.4", "ASN1:NULL"}};
  auto cert = support::tls::MakeCertificate(key.get(), spec);
  auto text = CertificateText(cert.get());
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_THAT(*text, HasSubstr("        Serial Number: 0 (0x0)\n"));
  EXPECT_THAT(*text, HasSubstr("    Signature Algorithm: ECDSA-SHA384\n"));
  EXPECT_THAT(*text, HasSubstr("        Issuer: C=DE,O=Example,CN=gateway\n"));
  EXPECT_THAT(*text, HasSubstr("            X509v3 Key Usage: critical\n"
                               "                Key Agreement\n"
                               "            X509v3 Basic Constraints:\n"
                               "                CA:TRUE, pathlen:7\n"
                               "            Unknown extension 1.2.3.4\n"
                               "\n"
                               "    Signature Algorithm: ECDSA-SHA384"));
  EXPECT_THAT(*text, HasSubstr("                Curve: brainpoolP384r1\n"));
}

TEST(CertificateText, ExtensionArcTooLargeForAnIntegerIsUnknown) {
  auto key = support::tls::MakeEcKey("prime256v1");
  support::tls::CertSpec spec;
  spec.extensions = {{"2.5.29.18446744073709551616", "ASN1:NULL"}};
  auto cert = support::tls::MakeCertificate(key.get(), spec);
  auto text = CertificateText(cert.get());
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_THAT(*text, HasSubstr("        X509v3 extensions:\n"
                               "Unknown extension 2.5.29.18446744073709551616\n"
                               "\n"));
}

}  // namespace
}  // namespace orvane::crypto::certinfo
