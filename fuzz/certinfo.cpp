// The certificate text over whatever DER OpenSSL accepts as a certificate.
#include "crypto/certinfo/certinfo.h"

#include <openssl/x509.h>

#include <cstdint>

#include "platform/ossl/ossl.h"

namespace ossl = orvane::platform::ossl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto cert = ossl::DecodeWhole<ossl::X509Ptr>(d2i_X509, {data, size});
  if (cert) (void)orvane::crypto::certinfo::CertificateText(cert.get());
  ossl::ClearErrors();
  return 0;
}
