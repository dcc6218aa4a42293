// Test keys and certificates made with libcrypto, plus PEM files on disk for
// the openssl command-line peers. Failures throw std::runtime_error: these are
// test fixtures, and a broken fixture should stop the test loudly.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/ossl/ossl.h"
#include "support/process/process.h"

namespace orvane::support::tls {

namespace ossl = platform::ossl;

// An EC key on a named curve ("brainpoolP384r1", "prime256v1", "brainpoolP256t1", ...).
ossl::EvpPkeyPtr MakeEcKey(const std::string& curve);
ossl::EvpPkeyPtr MakeRsaKey(int bits = 2048);

struct CertSpec {
  std::string subject = "/CN=test";  // "/C=DE/O=Example/CN=gateway"
  int days = 30;
  // Fixed validity bounds as "YYYYMMDDHHMMSSZ"; empty: from an hour ago to
  // `days` from now.
  std::string not_before, not_after;
  long serial = 1;
  bool ca = false;
  // Extensions as openssl.cnf lines: {"keyUsage", "critical,digitalSignature"}.
  std::vector<std::pair<std::string, std::string>> extensions;
  // Digest name; empty picks the one that matches the signing key's size.
  std::string digest;
};

// A certificate for `key`, signed by `issuer_key` (self-signed when
// `issuer` is null).
ossl::X509Ptr MakeCertificate(EVP_PKEY* key, const CertSpec& spec, X509* issuer = nullptr,
                              EVP_PKEY* issuer_key = nullptr);

std::string CertPem(X509* cert);
std::string KeyPem(EVP_PKEY* key);  // unencrypted PKCS#8
std::string CertDer(X509* cert);
ossl::X509Ptr CertFromPem(const std::string& pem);
ossl::X509Ptr CertFromFile(const std::filesystem::path& path);

}  // namespace orvane::support::tls
