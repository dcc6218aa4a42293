// Password-based encryption of PKCS#12 (RFC 7292): its SHA-1 key derivation
// and the two legacy PBE schemes the key store uses, triple DES for the key
// bag and RC2 with 40 effective key bits for the certificate safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "crypto/pkcs12/der.h"
#include "platform/error/error.h"

namespace orvane::crypto::pkcs12 {

inline constexpr std::string_view kOidPbeTripleDes = "1.2.840.113549.1.12.1.3";
inline constexpr std::string_view kOidPbeRc2_40 = "1.2.840.113549.1.12.1.6";

// What a derived value is for; part of the derivation's input.
enum class KdfPurpose : std::uint8_t { kKey = 1, kIv = 2, kMac = 3 };

// RFC 7292 appendix B.2 with SHA-1: `length` bytes derived from the salt and
// the encoded password (see BmpPassword; empty stays empty).
platform::error::Result<Bytes> DeriveKey(KdfPurpose purpose, ByteView salt, ByteView password,
                                         int iterations, std::size_t length);

enum class PbeScheme { kTripleDes, kRc2_40 };

// The DER AlgorithmIdentifier naming `scheme` with its PBE parameters.
Bytes PbeAlgorithm(PbeScheme scheme, ByteView salt, int iterations);

// Encrypts `plaintext` in CBC mode after padding it to whole 8-byte blocks.
platform::error::Result<Bytes> PbEncrypt(PbeScheme scheme, ByteView salt, int iterations,
                                         ByteView password, ByteView plaintext);

// Decrypts under the algorithm named by the content octets of a DER
// AlgorithmIdentifier and removes the padding.
platform::error::Result<Bytes> PbDecrypt(ByteView algorithm, ByteView password,
                                         ByteView ciphertext);

}  // namespace orvane::crypto::pkcs12
