// Reading DER certificates with the system's acceptance limits, so that a
// certificate on a Brainpool curve reads like one on a NIST curve and one on
// any other curve is refused.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/error/error.h"
#include "platform/ossl/ossl.h"

namespace orvane::crypto::brainpool {

// Exactly one DER certificate whose key passes CheckCertificateKey; bytes
// after it are refused. Errors begin with "x509: ".
platform::error::Result<platform::ossl::X509Ptr> ParseCertificate(
    std::span<const std::uint8_t> der);

// The DER encoding of `cert`; empty when it cannot be encoded.
std::vector<std::uint8_t> CertificateDer(X509* cert);

}  // namespace orvane::crypto::brainpool
