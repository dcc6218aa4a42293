// The key store file codec: one private key and its certificate in a
// password-protected PKCS#12 (RFC 7292) file.
//
// Files written by Encode hold the certificate (and any CA certificates) in
// an RC2-40 encrypted safe and the key in a triple-DES shrouded key bag, both
// at 2048 iterations, with an HMAC-SHA1 MAC; `openssl pkcs12 -legacy` reads
// them. Decode reads such files, including those made by
// `openssl pkcs12 -export -legacy`, and refuses anything else with a
// "pkcs12: " error. Both functions are stateless and may run concurrently.
//
//   auto pair = pkcs12::Decode(file_bytes, password);
//   if (!pair) return pair.error();
//   auto file = pkcs12::Encode(pkcs12::SecureRandom(), *pair->key, cert_der, {}, password);
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "crypto/pkcs12/der.h"
#include "crypto/pkcs12/errors.h"
#include "platform/error/error.h"
#include "platform/ossl/ossl.h"

namespace orvane::crypto::pkcs12 {

struct KeyPair {
  platform::ossl::EvpPkeyPtr key;
  platform::ossl::X509Ptr certificate;
};

// Fills the whole buffer with random bytes or returns an error.
using RandomSource = std::function<platform::error::Error(std::span<std::uint8_t>)>;

// The system's cryptographically secure random source (OpenSSL's DRBG).
RandomSource SecureRandom();

// Reads a file holding exactly one certificate and one private key (RSA,
// ECDSA on a named curve the key store knows, or Ed25519). Whether the key
// belongs to the certificate is not checked.
platform::error::Result<KeyPair> Decode(ByteView file, std::string_view password);

// Writes `key` (RSA or ECDSA) with the certificate and the CA certificates,
// all given as DER. The salts come from `random`.
platform::error::Result<Bytes> Encode(const RandomSource& random, const EVP_PKEY& key,
                                      ByteView certificate, std::span<const Bytes> ca_certificates,
                                      std::string_view password);

}  // namespace orvane::crypto::pkcs12
