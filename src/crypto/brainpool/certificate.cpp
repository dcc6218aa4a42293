/*
 * Decodes a DER certificate only when the bytes hold exactly one and its key passes
 * CheckCertificateKey, and encodes a certificate back to DER bytes.
 */
#include "crypto/brainpool/certificate.h"

#include "crypto/brainpool/curves.h"

namespace orvane::crypto::brainpool {

namespace ossl = platform::ossl;

Result<ossl::X509Ptr> ParseCertificate(std::span<const std::uint8_t> der) {
  // Starts from an empty error queue; the clear after a failed decode leaves none behind either.
  ossl::ClearErrors();
  auto cert = ossl::DecodeWhole<ossl::X509Ptr>(d2i_X509, der);
  if (!cert) {
    ossl::ClearErrors();
    return Error::New("x509: malformed certificate");
  }
  if (Error refused = CheckCertificateKey(cert.get())) {
    return refused;
  }
  return cert;
}

std::vector<std::uint8_t> CertificateDer(X509* cert) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  if (size <= 0) {
    ossl::ClearErrors();
    return {};
  }
  // Copies the buffer that i2d_X509 allocated, then frees it with OPENSSL_free.
  std::vector<std::uint8_t> bytes(der, der + size);
  OPENSSL_free(der);
  return bytes;
}

}  // namespace orvane::crypto::brainpool
