// The certificate tests of the key store and the gateway pool, and the
// certificate texts of profiles: hexadecimal text of a DER certificate or of
// a PEM text.
#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <string_view>

#include "connector/config.h"
#include "platform/error/error.h"

namespace orvane::services::certmanager {

// Passes when `cert` is within its validity period at `now`, carries no
// critical extension the X.509 facility does not handle and either lists no
// extended key usage or allows server authentication (or any usage). Its
// signature is not checked.
platform::error::Error CheckValidity(
    X509* cert, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Passes when the signature of `cert` verifies with its own public key.
platform::error::Error CheckSelfSignedSignature(X509* cert);

// The certificate a profile's hexadecimal text holds: the first PEM block of
// the decoded bytes, whatever its type, or else the bytes themselves as DER.
// Failures also print a diagnostic line on standard output.
platform::error::Result<connector::Certificate> ExtractCertificate(std::string_view hex);

// Passes when the text holds a certificate that is currently valid and
// signed by its own key; the failure is also printed on standard output.
platform::error::Error ValidateCertificate(std::string_view hex);

}  // namespace orvane::services::certmanager
