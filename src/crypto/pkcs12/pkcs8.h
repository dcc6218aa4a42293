// Private keys inside the key bag: PKCS#8 PrivateKeyInfo as the key store
// writes and reads it.
#pragma once

#include <openssl/evp.h>

#include "crypto/pkcs12/der.h"
#include "platform/error/error.h"
#include "platform/ossl/ossl.h"

namespace orvane::crypto::pkcs12 {

// The PrivateKeyInfo DER of an RSA key (PKCS#1 inside) or of an ECDSA key on
// one of the named curves the key store knows (SEC 1 inside, with the curve
// and the uncompressed public point). Errors are "pkcs12: ..." texts.
platform::error::Result<Bytes> MarshalPkcs8(const EVP_PKEY& key);

// Reads a PrivateKeyInfo holding an RSA key, an ECDSA key on a known named
// curve or an Ed25519 key. Errors are "x509: ..." texts.
platform::error::Result<platform::ossl::EvpPkeyPtr> ParsePkcs8(ByteView der);

}  // namespace orvane::crypto::pkcs12
