// The elliptic curves the system accepts: the four NIST curves of the
// standard X.509 facility and the six Brainpool curves of RFC 5639 (r1 and
// their twisted t1 companions). OpenSSL carries the arithmetic of all of
// them; every parameter here is read from it, none is typed in.
//
// The Curve objects are built once, on the first use of any accessor or
// lookup, and never change afterwards; they are safe to share between
// threads. Lookups compare curves by identity: only the objects returned by
// the accessors are known curves.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/ossl/ossl.h"

namespace orvane::crypto::brainpool {

using platform::error::Error;
using platform::error::Result;

// An arbitrary-precision non-negative integer, big-endian without leading
// zero bytes; zero is the empty vector.
using BigInt = std::vector<std::uint8_t>;

// An affine point; the point at infinity is (0, 0).
struct Point {
  BigInt x;
  BigInt y;
  bool operator==(const Point&) const = default;
};

// A curve y^2 = x^3 + a*x + b over the prime field p, with base point G of
// order n.
struct CurveParams {
  std::string name;
  BigInt p, n, a, b, gx, gy;
  int bit_size = 0;
};

class Curve {
 public:
  Curve(const Curve&) = delete;
  Curve& operator=(const Curve&) = delete;

  const std::string& Name() const { return params_.name; }  // "brainpoolP384r1", "P-256"
  int BitSize() const { return params_.bit_size; }
  int Nid() const { return nid_; }
  const std::string& Oid() const { return oid_; }  // dotted named-curve OID
  // The TLS 1.2 named group, for the curves that are one (23..28).
  std::optional<std::uint16_t> TlsGroup() const { return tls_group_; }
  const EC_GROUP* Group() const { return group_.get(); }

  // The generic curve operations. Points off the curve are refused with an
  // error; scalars are big-endian byte strings of any length.
  Result<Point> Add(const Point& p1, const Point& p2) const;
  Result<Point> Double(const Point& p) const;
  bool IsOnCurve(const Point& p) const;
  const CurveParams& Params() const { return params_; }
  Result<Point> ScalarBaseMult(const BigInt& k) const;
  Result<Point> ScalarMult(const Point& p, const BigInt& k) const;

 private:
  friend struct CurveTable;
  Curve(int nid, std::string name, std::string oid, std::optional<std::uint16_t> tls_group);

  platform::ossl::EcPointPtr ToEcPoint(const Point& p, BN_CTX* bn) const;
  Result<Point> FromEcPoint(const EC_POINT* point, BN_CTX* bn) const;

  int nid_;
  std::string oid_;
  std::optional<std::uint16_t> tls_group_;
  platform::ossl::EcGroupPtr group_;
  CurveParams params_;
};

// The Brainpool curves.
const Curve& P256r1();
const Curve& P384r1();
const Curve& P512r1();
const Curve& P256t1();
const Curve& P384t1();
const Curve& P512t1();
// The NIST curves of the standard facility, for the lookups below.
const Curve& P224();
const Curve& P256();
const Curve& P384();
const Curve& P521();

// The curve of a named-curve OID ("1.3.36.3.3.2.8.1.1.11"), or null.
const Curve* NamedCurveFromOid(std::string_view oid);
// The named-curve OID of one of the accessors' curves; nullopt for any
// other object, even one with equal parameters.
std::optional<std::string> OidFromNamedCurve(const Curve& curve);
// The curve of a TLS named group: 23..25 NIST, 26..28 Brainpool r1; else null.
const Curve* CurveForCurveId(std::uint16_t group);
// The known curve of an EC key, or null (not EC, or a curve outside the ten).
const Curve* CurveOfKey(const EVP_PKEY* key);

// How a key signs a certificate or request: the hash is always given to
// OpenSSL explicitly (its own default for EC keys is SHA-256 on every curve).
struct SigningParams {
  const EVP_MD* hash = nullptr;     // null for Ed25519, which hashes itself
  std::string signature_algorithm;  // dotted OID, e.g. "1.2.840.10045.4.3.3"
};
// Chosen by the key: EC by its curve (P-224/P-256/brainpoolP256r1 SHA-256,
// P-384/brainpoolP384r1 SHA-384, P-521/brainpoolP512r1 SHA-512; any other
// curve, the t1 curves included: "x509: unknown elliptic curve"), RSA with
// SHA-256, Ed25519 pure.
Result<SigningParams> SigningParamsForPublicKey(const EVP_PKEY* key);

// Signs with the parameters above; nothing is signed on an error.
Error SignCertificate(X509* cert, EVP_PKEY* key);
Error SignRequest(X509_REQ* request, EVP_PKEY* key);

// The acceptance limits of parsed certificates and keys. An EC public key
// must name (not spell out) one of the ten curves and carry an uncompressed
// point on it; other key types pass unchecked. Errors begin with "x509: ".
Error CheckCertificateKey(X509* cert);
Error CheckPrivateKey(const EVP_PKEY* key);

// A new key pair on `curve`.
Result<platform::ossl::EvpPkeyPtr> GenerateKey(const Curve& curve);

}  // namespace orvane::crypto::brainpool
