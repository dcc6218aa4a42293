#include "crypto/pkcs12/pkcs8.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>
#include <optional>
#include <string>

namespace orvane::crypto::pkcs12 {

using platform::error::Error;
using platform::error::Result;
namespace ossl = platform::ossl;

namespace {

constexpr std::string_view kOidRsaEncryption = "1.2.840.113549.1.1.1";
constexpr std::string_view kOidEcPublicKey = "1.2.840.10045.2.1";

struct NamedCurve {
  int nid;
  std::string_view oid;
};

// The curves whose keys the key store writes, in the order they are matched.
constexpr std::array<NamedCurve, 10> kNamedCurves{{
    {NID_secp224r1, "1.3.132.0.33"},
    {NID_X9_62_prime256v1, "1.2.840.10045.3.1.7"},
    {NID_secp384r1, "1.3.132.0.34"},
    {NID_secp521r1, "1.3.132.0.35"},
    {NID_brainpoolP256r1, "1.3.36.3.3.2.8.1.1.7"},
    {NID_brainpoolP384r1, "1.3.36.3.3.2.8.1.1.11"},
    {NID_brainpoolP512r1, "1.3.36.3.3.2.8.1.1.13"},
    {NID_brainpoolP256t1, "1.3.36.3.3.2.8.1.1.8"},
    {NID_brainpoolP384t1, "1.3.36.3.3.2.8.1.1.12"},
    {NID_brainpoolP512t1, "1.3.36.3.3.2.8.1.1.14"},
}};

// The key's named curve from the table; none for other or explicit curves.
std::optional<NamedCurve> CurveOf(const EVP_PKEY& key) {
  char name[64];
  std::size_t size = 0;
  if (EVP_PKEY_get_group_name(&key, name, sizeof name, &size) != 1) {
    return std::nullopt;
  }
  const int nid = OBJ_txt2nid(name);
  for (const NamedCurve& curve : kNamedCurves) {
    if (curve.nid == nid) {
      return curve;
    }
  }
  return std::nullopt;
}

using SecretBignumPtr = ossl::Holder<BIGNUM, BN_clear_free>;

// SEC 1 ECPrivateKey: version 1, the private value padded to the byte length
// of the group order, the curve and the uncompressed public point.
Result<Bytes> MarshalSec1(const EVP_PKEY& key, const NamedCurve& curve) {
  const auto failure = [] {
    return ossl::LastError("pkcs12: failed to embed EC private key in PKCS#8");
  };
  ossl::EcGroupPtr group(EC_GROUP_new_by_curve_name(curve.nid));
  BIGNUM* raw_private = nullptr;
  if (!group || EVP_PKEY_get_bn_param(&key, OSSL_PKEY_PARAM_PRIV_KEY, &raw_private) != 1) {
    return failure();
  }
  const SecretBignumPtr private_value(raw_private);
  Bytes scalar((EC_GROUP_order_bits(group.get()) + 7) / 8);
  std::size_t public_size = 0;
  if (BN_bn2binpad(private_value.get(), scalar.data(), static_cast<int>(scalar.size())) < 0 ||
      EVP_PKEY_get_octet_string_param(&key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &public_size) !=
          1) {
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return failure();
  }
  // The key may hold its point compressed; the file always carries it
  // uncompressed.
  Bytes stored_point(public_size);
  ossl::EcPointPtr point(EC_POINT_new(group.get()));
  Bytes point_bits{0x00};  // no unused bits in the BIT STRING
  if (!point ||
      EVP_PKEY_get_octet_string_param(&key, OSSL_PKEY_PARAM_PUB_KEY, stored_point.data(),
                                      stored_point.size(), &public_size) != 1 ||
      EC_POINT_oct2point(group.get(), point.get(), stored_point.data(), public_size, nullptr) !=
          1) {
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return failure();
  }
  const std::size_t uncompressed_size = EC_POINT_point2oct(
      group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
  point_bits.resize(1 + uncompressed_size);
  if (uncompressed_size == 0 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                         point_bits.data() + 1, uncompressed_size, nullptr) != uncompressed_size) {
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return failure();
  }
  Bytes sec1 = Sequence({Integer(1), OctetString(scalar), Tlv(tag::Explicit(0), Oid(curve.oid)),
                         Tlv(tag::Explicit(1), Tlv(tag::kBitString, point_bits))});
  OPENSSL_cleanse(scalar.data(), scalar.size());
  return sec1;
}

Result<Bytes> MarshalPkcs1(const EVP_PKEY& key) {
  unsigned char* der = nullptr;
  const int size = i2d_PrivateKey(&key, &der);
  if (size <= 0) {
    return ossl::LastError("pkcs12: failed to marshal RSA private key");
  }
  Bytes pkcs1(der, der + size);
  OPENSSL_clear_free(der, static_cast<std::size_t>(size));
  return pkcs1;
}

Bytes PrivateKeyInfo(ByteView algorithm, ByteView private_key) {
  return Sequence({Integer(0), algorithm, OctetString(private_key)});
}

Result<Bytes> MarshalKey(const EVP_PKEY& key) {
  if (EVP_PKEY_is_a(&key, "EC")) {
    const std::optional<NamedCurve> curve = CurveOf(key);
    if (!curve) {
      return Error::New("pkcs12: unknown elliptic curve");
    }
    auto sec1 = MarshalSec1(key, *curve);
    if (!sec1) {
      return sec1.error();
    }
    Bytes info = PrivateKeyInfo(Sequence({Oid(kOidEcPublicKey), Oid(curve->oid)}), *sec1);
    OPENSSL_cleanse(sec1->data(), sec1->size());
    return info;
  }
  if (EVP_PKEY_is_a(&key, "RSA")) {
    auto pkcs1 = MarshalPkcs1(key);
    if (!pkcs1) {
      return pkcs1.error();
    }
    Bytes info = PrivateKeyInfo(Sequence({Oid(kOidRsaEncryption), Null()}), *pkcs1);
    OPENSSL_cleanse(pkcs1->data(), pkcs1->size());
    return info;
  }
  return Error::New("pkcs12: only RSA and ECDSA private keys supported");
}

}  // namespace

Result<Bytes> MarshalPkcs8(const EVP_PKEY& key) {
  auto info = MarshalKey(key);
  if (!info) {
    return Error::Wrap("pkcs12: error encoding PKCS#8 private key: " + info.error().Text(),
                       info.error());
  }
  return info;
}

Result<ossl::EvpPkeyPtr> ParsePkcs8(ByteView der) {
  using Pkcs8Ptr = ossl::Holder<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
  const unsigned char* cursor = der.data();
  ossl::ClearErrors();
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  if (!info || cursor != der.data() + der.size()) {
    return ossl::LastError("x509: malformed PKCS#8 private key");
  }
  ossl::EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (!key) {
    return ossl::LastError("x509: unsupported PKCS#8 private key");
  }
  if (EVP_PKEY_is_a(key.get(), "EC")) {
    if (!CurveOf(*key)) {
      return Error::New("x509: unknown elliptic curve");
    }
  } else if (!EVP_PKEY_is_a(key.get(), "RSA") && !EVP_PKEY_is_a(key.get(), "ED25519")) {
    return Error::New("x509: unsupported PKCS#8 private key algorithm");
  }
  return key;
}

}  // namespace orvane::crypto::pkcs12
