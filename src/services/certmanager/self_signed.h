// The device's own certificates: a new key on a configured curve and a
// self-signed certificate for it.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/brainpool/curves.h"
#include "platform/error/error.h"
#include "platform/ossl/ossl.h"
#include "services/config/configuration.h"

namespace orvane::services::certmanager {

// The curve of a cert.gen.ecparam value ("P224", "P256", "P384", "P521",
// "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1"), compared exactly;
// any other value is "unrecognized elliptic curve: <quoted value>".
platform::error::Result<const crypto::brainpool::Curve*> CurveByName(std::string_view name);
// The same for the NIST names only (the curves of certificate requests).
platform::error::Result<const crypto::brainpool::Curve*> NistCurveByName(std::string_view name);

// Appends an attribute to a name, as a PrintableString when the value allows
// it, else as a UTF8String.
platform::error::Error AddNameEntry(X509_NAME* name, int nid, const std::string& value);

// The SHA-1 hash of the public key's subjectPublicKey bits (RFC 5280,
// 4.2.1.2, method 1).
platform::error::Result<std::array<std::uint8_t, 20>> ComputeSKI(EVP_PKEY* key);

// A version 3 certificate for `key`, signed by `key` with the curve's hash:
// subject C, O, OU from `options`, CN "<alias> (<options.SerialNumber>)" and
// the serial-number attribute (when not empty); issuer = subject; valid from
// `now` for options.ValidYears calendar years; basic constraints (critical,
// not a CA), subject and authority key identifiers.
platform::error::Result<platform::ossl::X509Ptr> BuildSelfSigned(
    EVP_PKEY* key, const config::CertificateCreateOptions& options, const std::string& alias,
    const std::array<std::uint8_t, 16>& serial, std::chrono::system_clock::time_point now);

}  // namespace orvane::services::certmanager
