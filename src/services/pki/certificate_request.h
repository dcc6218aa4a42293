// The certificate signing request of the TLS client certificate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/error/error.h"
#include "platform/log/logger.h"
#include "services/certmanager/certificate_manager.h"
#include "services/config/configuration.h"

namespace orvane::services::pki {

struct CertificateRequest {
  std::vector<std::uint8_t> der;  // PKCS#10
  certmanager::PrivateKey key;    // the new key the request is for
};

// A new key on the NIST curve `options.EcdsaCurve` names ("P224", "P256",
// "P384", "P521"; anything else is "unrecognized elliptic curve: ...") and a
// request for it: subject C, O and CN = options.SerialNumber, no attributes,
// signed with ECDSA and SHA-384 whatever the curve. Failures are logged on
// `logger`.
platform::error::Result<CertificateRequest> CreateCertificateRequest(
    const config::CertificateCreateOptions& options, const platform::log::Logger& logger);

}  // namespace orvane::services::pki
