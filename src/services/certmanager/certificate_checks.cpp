/*
 * Turns a profile's hexadecimal certificate text into a parsed X509 certificate and tests a
 * certificate's validity and its self-signature. The hex text is decoded to bytes. If those bytes
 * contain a PEM block, its payload is taken as DER; otherwise the bytes themselves are.
 * ValidateCertificate chains extraction, the validity check and the signature check, and stops at
 * the first failure.
 */
#include "services/certmanager/certificate_checks.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "crypto/brainpool/certificate.h"
#include "crypto/brainpool/verify.h"
#include "crypto/pem/pem.h"
#include "platform/ossl/ossl.h"

namespace orvane::services::certmanager {

namespace ossl = platform::ossl;
using platform::error::Error;
using platform::error::Result;

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every character is checked before the length, so "zz1" reports an invalid byte rather than an
// odd length, while "abc" reports the odd length. Empty input gives an empty vector.
Result<std::vector<std::uint8_t>> DecodeHex(std::string_view hex) {
  for (char c : hex) {
    if (HexDigit(c) < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "encoding/hex: invalid byte: U+%04X '%c'",
                    static_cast<unsigned char>(c), c);
      return Error::New(text);
    }
  }
  if (hex.size() % 2 != 0) {
    return Error::New("encoding/hex: odd length hex string");
  }
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Each output byte joins two digits, high nibble first: "3f" gives 3 << 4 | 15 = 63.
    bytes[i] = static_cast<std::uint8_t>(HexDigit(hex[2 * i]) << 4 | HexDigit(hex[2 * i + 1]));
  }
  return bytes;
}

void PrintLine(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

Error CheckValidity(X509* cert, std::chrono::system_clock::time_point now) {
  // The certificate is passed as a one-element list in both arguments, so no other certificate
  // takes part in the check.
  X509* const self[] = {cert};
  return crypto::brainpool::VerifyServerChain(self, self, now);
}

Error CheckSelfSignedSignature(X509* cert) {
  // The key is borrowed from the certificate and is not freed here. It is null when the public key
  // cannot be decoded.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr) {
    ossl::ClearErrors();
    return Error::New("x509: cannot verify signature: algorithm unimplemented");
  }
  // The OpenSSL error queue is emptied before and after verifying, so stale entries neither come
  // from earlier calls nor pass on to later ones. X509_verify returns 1 only on success.
  ossl::ClearErrors();
  const int verified = X509_verify(cert, key);
  ossl::ClearErrors();
  if (verified != 1) {
    return Error::New("x509: signature verification failure");
  }
  return {};
}

Result<connector::Certificate> ExtractCertificate(std::string_view hex) {
  auto bytes = DecodeHex(hex);
  if (!bytes) {
    PrintLine("failed to decode the hex data: " + bytes.error().Text());
    return bytes.error();
  }
  // The decoded bytes are viewed as text only so that PEM armour can be detected.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::vector<std::uint8_t> der;
  if (auto block = crypto::pem::Decode(text)) {
    der = std::move(block->bytes);
  } else {
    der = std::move(*bytes);
  }
  auto cert = crypto::brainpool::ParseCertificate(der);
  if (!cert) {
    PrintLine("failed to parse certificate: " + cert.error().Text());
    return cert.error();
  }
  // Ownership moves from the unique pointer into a shared one that frees with X509_free.
  return connector::Certificate(cert->release(), X509_free);
}

Error ValidateCertificate(std::string_view hex) {
  auto cert = ExtractCertificate(hex);
  if (!cert) {
    PrintLine("failed to parse certificate: " + cert.error().Text());
    return cert.error();
  }
  // The signature is checked only when the validity check passed.
  Error failed = CheckValidity(cert->get());
  if (!failed) failed = CheckSelfSignedSignature(cert->get());
  if (failed) {
    PrintLine("failed to verify certificate: " + failed.Text());
    return failed;
  }
  return {};
}

}  // namespace orvane::services::certmanager
