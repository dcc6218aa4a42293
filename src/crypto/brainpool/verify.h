// Chain verification for peers whose certificates may be on Brainpool
// curves: OpenSSL's chain building and signature checks, plus the system's
// own acceptance limits and usage rule.
#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <optional>
#include <span>

#include "platform/error/error.h"

namespace orvane::crypto::brainpool {

using platform::error::Error;

// An ASN.1 time (UTCTime or GeneralizedTime) as a point in time, computed
// without time_t, whose 32 bits on the device end in 2038 while certificates
// reach the 2050s; nullopt when the time is malformed.
std::optional<std::chrono::sys_seconds> TimeOf(const ASN1_TIME* time);

// Whether `now` lies within the certificate's validity period, both bounds
// included; false when a bound is malformed. Compared on 64-bit times, so
// also right past 2038 on the device.
bool ValidAt(X509* cert, std::chrono::system_clock::time_point now);

// Verifies `chain` (leaf first, as a peer presented it) against `roots`:
// - the leaf must lead to one of `roots` through the rest of `chain`; any
//   root is an anchor, so a leaf that is itself in `roots` needs nothing
//   else, self-signed or not;
// - every certificate of the built chain must be valid at `now` and every
//   issuer a CA;
// - a certificate that lists extended key usages must allow TLS server
//   authentication (or any usage); key usage bits are not consulted;
// - every presented key must pass CheckCertificateKey.
// Errors begin with "x509: ".
Error VerifyServerChain(std::span<X509* const> chain, std::span<X509* const> roots,
                        std::chrono::system_clock::time_point now);

}  // namespace orvane::crypto::brainpool
