// The integrity MAC of a PFX: HMAC-SHA1 under a key derived from the
// password, over the DER of the AuthenticatedSafe.
#pragma once

#include <string_view>

#include "crypto/pkcs12/der.h"
#include "platform/error/error.h"

namespace orvane::crypto::pkcs12 {

inline constexpr std::string_view kOidSha1 = "1.3.14.3.2.26";

// The 20-byte HMAC-SHA1 of `data`.
platform::error::Result<Bytes> ComputeMac(ByteView salt, int iterations, ByteView password,
                                          ByteView data);

// Checks `digest`, made with the digest algorithm `digest_oid`, in constant
// time. A mismatch gives ErrIncorrectPassword().
platform::error::Error VerifyMac(std::string_view digest_oid, ByteView digest, ByteView salt,
                                 int iterations, ByteView password, ByteView data);

}  // namespace orvane::crypto::pkcs12
