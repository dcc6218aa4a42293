/*
 * Converts private keys between OpenSSL key objects and PKCS#8 PrivateKeyInfo DER. MarshalPkcs8
 * goes through MarshalKey, which picks the inner encoding by key type: EC keys become a SEC 1
 * ECPrivateKey built by MarshalSec1, and RSA keys take OpenSSL's PKCS#1 encoding from
 * MarshalPkcs1. PrivateKeyInfo then wraps either one with its algorithm identifier, and the
 * intermediate encodings are wiped when their scope ends. ParsePkcs8 goes the other way and
 * accepts only EC, RSA or Ed25519 keys that brainpool::CheckPrivateKey does not refuse.
 */
#include "crypto/pkcs12/pkcs8.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <optional>
#include <string>

#include "crypto/brainpool/curves.h"
#include "crypto/pkcs12/errors.h"
#include "crypto/pkcs12/wipe.h"

namespace orvane::crypto::pkcs12 {

using platform::error::Error;
using platform::error::Result;
namespace ossl = platform::ossl;

namespace {

constexpr std::string_view kOidRsaEncryption = "1.2.840.113549.1.1.1";
constexpr std::string_view kOidEcPublicKey = "1.2.840.10045.2.1";

using SecretBignumPtr = ossl::Holder<BIGNUM, BN_clear_free>;

// SEC 1 ECPrivateKey: version 1, the private value padded to the byte length
// of the group order, the curve and the uncompressed public point. The point
// is computed from the private value, so it is uncompressed whatever form
// the key object keeps.
Result<Bytes> MarshalSec1(const EVP_PKEY& key, const brainpool::Curve& curve,
                          const std::string& curve_oid) {
  const EC_GROUP* group = curve.Group();
  BIGNUM* raw_private = nullptr;
  // Cleared first so that LastError below reports only what failed in this sequence of calls.
  ossl::ClearErrors();
  const bool have_private =
      EVP_PKEY_get_bn_param(&key, OSSL_PKEY_PARAM_PRIV_KEY, &raw_private) == 1;
  const SecretBignumPtr private_value(raw_private);
  // For a 256-bit group order this is (256 + 7) / 8 = 32 bytes, and for a 521-bit order it is 66.
  // BN_bn2binpad left-pads the value with zeros to this length and fails if the value does not
  // fit.
  Bytes scalar((EC_GROUP_order_bits(group) + 7) / 8);
  const WipeOnExit wipe_scalar(scalar);
  ossl::EcPointPtr point(EC_POINT_new(group));
  // With a 32-byte scalar this is 1 + 64 + 1 = 66 bytes: a zero unused-bits byte, then the 65-byte
  // uncompressed point written from offset 1.
  Bytes point_bits(1 + 2 * scalar.size() + 1);  // unused-bits byte, then 04 || X || Y
  // The public point is recomputed as private value times the generator. point2oct must fill
  // exactly the remaining bytes, so a length mismatch is also treated as a failure.
  if (!have_private || !point ||
      BN_bn2binpad(private_value.get(), scalar.data(), static_cast<int>(scalar.size())) < 0 ||
      EC_POINT_mul(group, point.get(), private_value.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, point_bits.data() + 1,
                         point_bits.size() - 1, nullptr) != point_bits.size() - 1) {
    return ossl::LastError("pkcs12: failed to embed EC private key in PKCS#8");
  }
  // Field [0] holds the curve parameters and field [1] holds the public key as a BIT STRING.
  return Sequence({Integer(1), OctetString(scalar), Tlv(tag::Explicit(0), Oid(curve_oid)),
                   Tlv(tag::Explicit(1), Tlv(tag::kBitString, point_bits))});
}

Result<Bytes> MarshalPkcs1(const EVP_PKEY& key) {
  unsigned char* der = nullptr;
  const int size = i2d_PrivateKey(&key, &der);
  if (size <= 0) {
    return ossl::LastError("pkcs12: failed to marshal RSA private key");
  }
  Bytes pkcs1(der, der + size);
  // The DER that i2d allocated holds the secret key, so it is cleared before being freed.
  OPENSSL_clear_free(der, static_cast<std::size_t>(size));
  return pkcs1;
}

Bytes PrivateKeyInfo(ByteView algorithm, ByteView private_key) {
  return Sequence({Integer(0), algorithm, OctetString(private_key)});
}

Result<Bytes> MarshalKey(const EVP_PKEY& key) {
  if (EVP_PKEY_is_a(&key, "EC")) {
    // The key store writes only curves of the named-curve table, in its order.
    const brainpool::Curve* curve = brainpool::CurveOfKey(&key);
    // A null curve or a curve without a table OID both lead to the unknown-curve error.
    const std::optional<std::string> curve_oid =
        curve != nullptr ? brainpool::OidFromNamedCurve(*curve) : std::nullopt;
    if (!curve_oid) {
      return Error::New("pkcs12: unknown elliptic curve");
    }
    auto sec1 = MarshalSec1(key, *curve, *curve_oid);
    if (!sec1) {
      return sec1.error();
    }
    const WipeOnExit wipe_sec1(*sec1);
    // The algorithm identifier carries the curve OID as its parameter, the same OID that is
    // written inside the SEC 1 structure.
    return PrivateKeyInfo(Sequence({Oid(kOidEcPublicKey), Oid(*curve_oid)}), *sec1);
  }
  if (EVP_PKEY_is_a(&key, "RSA")) {
    auto pkcs1 = MarshalPkcs1(key);
    if (!pkcs1) {
      return pkcs1.error();
    }
    const WipeOnExit wipe_pkcs1(*pkcs1);
    // RSA takes an explicit NULL as its algorithm parameter.
    return PrivateKeyInfo(Sequence({Oid(kOidRsaEncryption), Null()}), *pkcs1);
  }
  return Error::New("pkcs12: only RSA and ECDSA private keys supported");
}

}  // namespace

Result<Bytes> MarshalPkcs8(const EVP_PKEY& key) {
  auto info = MarshalKey(key);
  if (!info) {
    return Prefixed("pkcs12: error encoding PKCS#8 private key: ", info.error());
  }
  return info;
}

Result<ossl::EvpPkeyPtr> ParsePkcs8(ByteView der) {
  using Pkcs8Ptr = ossl::Holder<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
  ossl::ClearErrors();
  auto info = ossl::DecodeWhole<Pkcs8Ptr>(d2i_PKCS8_PRIV_KEY_INFO, der);
  if (!info) {
    return ossl::LastError("x509: malformed PKCS#8 private key");
  }
  ossl::EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (!key) {
    return ossl::LastError("x509: unsupported PKCS#8 private key");
  }
  // Ed25519 is accepted on read, but MarshalKey refuses it, so such a key cannot be written back.
  if (!EVP_PKEY_is_a(key.get(), "EC") && !EVP_PKEY_is_a(key.get(), "RSA") &&
      !EVP_PKEY_is_a(key.get(), "ED25519")) {
    return Error::New("x509: unsupported PKCS#8 private key algorithm");
  }
  if (Error refused = brainpool::CheckPrivateKey(key.get())) {
    return refused;
  }
  return key;
}

}  // namespace orvane::crypto::pkcs12
