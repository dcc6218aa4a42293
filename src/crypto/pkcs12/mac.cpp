/*
 * Computes and checks the PFX integrity MAC. A 20-byte key is derived with the PKCS#12 KDF in its
 * MAC purpose, and HMAC-SHA1 is run over the data. VerifyMac first rejects any digest OID other
 * than SHA-1, then recomputes the MAC and compares it with the stored one; a mismatch becomes
 * ErrIncorrectPassword().
 */
#include "crypto/pkcs12/mac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/pkcs12/errors.h"
#include "crypto/pkcs12/pbe.h"
#include "crypto/pkcs12/wipe.h"
#include "platform/ossl/ossl.h"

namespace orvane::crypto::pkcs12 {

using platform::error::Error;
using platform::error::Result;
namespace ossl = platform::ossl;

namespace {
constexpr std::size_t kSha1Size = 20;
}  // namespace

Result<Bytes> ComputeMac(ByteView salt, int iterations, ByteView password, ByteView data) {
  // The key is as long as a SHA-1 output, 20 bytes, the size HMAC-SHA1 uses for its key here.
  auto key = DeriveKey(KdfPurpose::kMac, salt, password, iterations, kSha1Size);
  if (!key) {
    return key.error();
  }
  // Declared before HMAC runs, so the derived key is wiped on every return, the HMAC failure
  // included.
  const WipeOnExit wipe_key(*key);
  // Sized for OpenSSL's largest digest, then cut to the length HMAC reports, which is 20 for
  // SHA-1.
  Bytes mac(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  // Clears the queue so that LastError describes only what HMAC leaves in it.
  ossl::ClearErrors();
  const bool ok = HMAC(EVP_sha1(), key->data(), static_cast<int>(key->size()), data.data(),
                       data.size(), mac.data(), &size) != nullptr;
  if (!ok) {
    return ossl::LastError("pkcs12: HMAC failed");
  }
  mac.resize(size);
  return mac;
}

Error VerifyMac(std::string_view digest_oid, ByteView digest, ByteView salt, int iterations,
                ByteView password, ByteView data) {
  // Checked before the iterated derivation, so an unsupported algorithm costs nothing and reports
  // NotImplemented.
  if (digest_oid != kOidSha1) {
    return NotImplemented("unknown digest algorithm: " + std::string(digest_oid));
  }
  auto expected = ComputeMac(salt, iterations, password, data);
  if (!expected) {
    return expected.error();
  }
  // The length is public; only the bytes must be compared without early exit.
  if (digest.size() != expected->size() ||
      CRYPTO_memcmp(digest.data(), expected->data(), digest.size()) != 0) {
    return ErrIncorrectPassword();
  }
  return Error();
}

}  // namespace orvane::crypto::pkcs12
