/*
 * Wraps ten OpenSSL elliptic-curve groups (four NIST, six Brainpool) as fixed Curve objects and
 * checks keys and certificates against them. A Curve keeps its group and the parameters read from
 * it as big-endian byte strings. Its point arithmetic turns Points into EC_POINTs, computes, and
 * turns the result back, with an empty (x, y) pair standing for infinity. The lookups by OID, TLS
 * group, key or object all walk the same table, which is built lazily. Signing picks a hash from
 * the key's type and curve, and the checks refuse EC keys on curves outside the table or given by
 * explicit parameters.
 */
#include "crypto/brainpool/curves.h"

#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>

namespace orvane::crypto::brainpool {

namespace ossl = platform::ossl;

namespace {

// Minimal big-endian bytes of bn. Zero has no bytes, so it becomes an empty BigInt, which matches
// the empty Point used for infinity.
BigInt ToBigInt(const BIGNUM* bn) {
  BigInt out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return out;
}

// Reverse of ToBigInt; an empty value gives a BIGNUM of zero.
ossl::BignumPtr ToBignum(const BigInt& value) {
  return ossl::BignumPtr(BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr));
}

// Numeric dotted form, because the final 1 forbids names. This is the same form
// CheckCertificateKey reads from certificates, so the two compare as plain strings.
std::string DottedOid(int nid) {
  char text[80];
  OBJ_obj2txt(text, sizeof text, OBJ_nid2obj(nid), 1);
  return text;
}

Error PointError() { return Error::New("ec: point is not on the curve"); }

}  // namespace

// The ten curves, built together once (`initAll`) and never torn down, so
// that a thread still using one at exit is safe. The order of the array is
// the order in which OidFromNamedCurve and CurveForCurveId compare.
struct CurveTable {
  // Indices into `curves`, in the same order as `specs` in the constructor; the accessor functions
  // below rely on the two matching.
  enum Index { kP224, kP256, kP384, kP521, kP256r1, kP384r1, kP512r1, kP256t1, kP384t1, kP512t1 };

  CurveTable() {
    struct Spec {
      int nid;
      const char* name;
      // The number CurveForCurveId matches; a curve without one is never found by it.
      std::optional<std::uint16_t> group;
    };
    const Spec specs[] = {
        {NID_secp224r1, "P-224", std::nullopt},
        {NID_X9_62_prime256v1, "P-256", 23},
        {NID_secp384r1, "P-384", 24},
        {NID_secp521r1, "P-521", 25},
        {NID_brainpoolP256r1, "brainpoolP256r1", 26},
        {NID_brainpoolP384r1, "brainpoolP384r1", 27},
        {NID_brainpoolP512r1, "brainpoolP512r1", 28},
        {NID_brainpoolP256t1, "brainpoolP256t1", std::nullopt},
        {NID_brainpoolP384t1, "brainpoolP384t1", std::nullopt},
        {NID_brainpoolP512t1, "brainpoolP512t1", std::nullopt},
    };
    // `specs` and `curves` both have ten entries, so each index pairs one spec with one slot.
    for (std::size_t i = 0; i < curves.size(); ++i) {
      curves[i] = new Curve(specs[i].nid, specs[i].name, DottedOid(specs[i].nid), specs[i].group);
    }
  }

  std::array<const Curve*, 10> curves{};
};

namespace {
const CurveTable& Table() {
  // Built once on first use, thread-safely as a function-local static, and never deleted, so
  // references handed out stay valid through exit.
  static const CurveTable* table = new CurveTable();
  return *table;
}
}  // namespace

Curve::Curve(int nid, std::string name, std::string oid, std::optional<std::uint16_t> tls_group)
    : nid_(nid), oid_(std::move(oid)), tls_group_(tls_group) {
  // Every parameter below is read back from the library's own group rather than given by the
  // caller.
  group_.reset(EC_GROUP_new_by_curve_name(nid));
  ossl::BignumPtr p(BN_new()), a(BN_new()), b(BN_new());
  EC_GROUP_get_curve(group_.get(), p.get(), a.get(), b.get(), nullptr);
  ossl::BignumPtr gx(BN_new()), gy(BN_new());
  EC_POINT_get_affine_coordinates(group_.get(), EC_GROUP_get0_generator(group_.get()), gx.get(),
                                  gy.get(), nullptr);
  // The degree stored last is the field size in bits, from which CheckCertificateKey derives
  // coordinate lengths.
  params_ = CurveParams{std::move(name),
                        ToBigInt(p.get()),
                        ToBigInt(EC_GROUP_get0_order(group_.get())),
                        ToBigInt(a.get()),
                        ToBigInt(b.get()),
                        ToBigInt(gx.get()),
                        ToBigInt(gy.get()),
                        EC_GROUP_get_degree(group_.get())};
}

ossl::EcPointPtr Curve::ToEcPoint(const Point& p, BN_CTX* bn) const {
  ossl::EcPointPtr point(EC_POINT_new(group_.get()));
  // Empty x and y encode the point at infinity, the same value FromEcPoint returns for it.
  if (p.x.empty() && p.y.empty()) {
    EC_POINT_set_to_infinity(group_.get(), point.get());
    return point;
  }
  auto x = ToBignum(p.x);
  auto y = ToBignum(p.y);
  // Also checks that the point lies on the curve.
  if (EC_POINT_set_affine_coordinates(group_.get(), point.get(), x.get(), y.get(), bn) != 1) {
    ossl::ClearErrors();
    // A null result tells callers the coordinates were rejected; they turn it into PointError.
    return nullptr;
  }
  return point;
}

Result<Point> Curve::FromEcPoint(const EC_POINT* point, BN_CTX* bn) const {
  // Infinity has no affine coordinates, so it is returned as the empty Point without asking for
  // them.
  if (EC_POINT_is_at_infinity(group_.get(), point) == 1) {
    return Point{};
  }
  ossl::BignumPtr x(BN_new()), y(BN_new());
  if (EC_POINT_get_affine_coordinates(group_.get(), point, x.get(), y.get(), bn) != 1) {
    return ossl::LastError("ec");
  }
  return Point{ToBigInt(x.get()), ToBigInt(y.get())};
}

bool Curve::IsOnCurve(const Point& p) const {
  if (p.x.empty() && p.y.empty()) {
    return false;  // (0, 0) stands for infinity, which is no affine point
  }
  ossl::BnCtxPtr bn(BN_CTX_new());
  return ToEcPoint(p, bn.get()) != nullptr;
}

// Either argument may be the empty Point, which ToEcPoint maps to infinity, so Add(P, {}) yields
// P.
Result<Point> Curve::Add(const Point& p1, const Point& p2) const {
  ossl::BnCtxPtr bn(BN_CTX_new());
  auto a = ToEcPoint(p1, bn.get());
  auto b = ToEcPoint(p2, bn.get());
  if (!a || !b) {
    return PointError();
  }
  ossl::EcPointPtr sum(EC_POINT_new(group_.get()));
  if (EC_POINT_add(group_.get(), sum.get(), a.get(), b.get(), bn.get()) != 1) {
    return ossl::LastError("ec");
  }
  return FromEcPoint(sum.get(), bn.get());
}

Result<Point> Curve::Double(const Point& p) const {
  ossl::BnCtxPtr bn(BN_CTX_new());
  auto a = ToEcPoint(p, bn.get());
  if (!a) {
    return PointError();
  }
  ossl::EcPointPtr twice(EC_POINT_new(group_.get()));
  if (EC_POINT_dbl(group_.get(), twice.get(), a.get(), bn.get()) != 1) {
    return ossl::LastError("ec");
  }
  return FromEcPoint(twice.get(), bn.get());
}

// Multiplies the generator by k. An empty k is zero and yields the empty Point.
Result<Point> Curve::ScalarBaseMult(const BigInt& k) const {
  ossl::BnCtxPtr bn(BN_CTX_new());
  auto scalar = ToBignum(k);
  ossl::EcPointPtr product(EC_POINT_new(group_.get()));
  if (EC_POINT_mul(group_.get(), product.get(), scalar.get(), nullptr, nullptr, bn.get()) != 1) {
    return ossl::LastError("ec");
  }
  return FromEcPoint(product.get(), bn.get());
}

// Unlike ScalarBaseMult, p is checked first, so a point off the curve gives PointError rather than
// a library error.
Result<Point> Curve::ScalarMult(const Point& p, const BigInt& k) const {
  ossl::BnCtxPtr bn(BN_CTX_new());
  auto a = ToEcPoint(p, bn.get());
  if (!a) {
    return PointError();
  }
  auto scalar = ToBignum(k);
  ossl::EcPointPtr product(EC_POINT_new(group_.get()));
  if (EC_POINT_mul(group_.get(), product.get(), nullptr, a.get(), scalar.get(), bn.get()) != 1) {
    return ossl::LastError("ec");
  }
  return FromEcPoint(product.get(), bn.get());
}

// Each accessor indexes the shared table, so the Index enum must stay in step with the spec order.
const Curve& P224() { return *Table().curves[CurveTable::kP224]; }
const Curve& P256() { return *Table().curves[CurveTable::kP256]; }
const Curve& P384() { return *Table().curves[CurveTable::kP384]; }
const Curve& P521() { return *Table().curves[CurveTable::kP521]; }
const Curve& P256r1() { return *Table().curves[CurveTable::kP256r1]; }
const Curve& P384r1() { return *Table().curves[CurveTable::kP384r1]; }
const Curve& P512r1() { return *Table().curves[CurveTable::kP512r1]; }
const Curve& P256t1() { return *Table().curves[CurveTable::kP256t1]; }
const Curve& P384t1() { return *Table().curves[CurveTable::kP384t1]; }
const Curve& P512t1() { return *Table().curves[CurveTable::kP512t1]; }

const Curve* NamedCurveFromOid(std::string_view oid) {
  // The NIST curves first, then each Brainpool r1 curve before its t1 twin.
  static const std::array<const Curve*, 10> kOrder = {&P224(),   &P256(),   &P384(),   &P521(),
                                                      &P256r1(), &P256t1(), &P384r1(), &P384t1(),
                                                      &P512r1(), &P512t1()};
  // The first match wins; the search order only sets how many comparisons a lookup takes.
  for (const Curve* curve : kOrder) {
    if (curve->Oid() == oid) {
      return curve;
    }
  }
  return nullptr;
}

// Compares addresses, so only the table's own Curve objects yield an OID; any other Curve object
// gives nullopt.
std::optional<std::string> OidFromNamedCurve(const Curve& curve) {
  for (const Curve* known : Table().curves) {
    if (known == &curve) {
      return known->Oid();
    }
  }
  return std::nullopt;
}

// A curve whose TlsGroup is empty equals no number, so only the six curves given a group can be
// found.
const Curve* CurveForCurveId(std::uint16_t group) {
  for (const Curve* known : Table().curves) {
    if (known->TlsGroup() == group) {
      return known;
    }
  }
  return nullptr;
}

// Reads the key's group name, maps it to a NID and returns the table entry with that NID. Non-EC
// keys, keys without a readable name and curves outside the table all give nullptr.
const Curve* CurveOfKey(const EVP_PKEY* key) {
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
    return nullptr;
  }
  char name[80];
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, nullptr) !=
      1) {
    ossl::ClearErrors();
    return nullptr;
  }
  const int nid = OBJ_txt2nid(name);
  for (const Curve* known : Table().curves) {
    if (known->Nid() == nid) {
      return known;
    }
  }
  return nullptr;
}

// Picks the digest and signature OID by key type and, for EC keys, by curve: 224- and 256-bit
// curves take SHA-256, 384-bit curves SHA-384, and P-521 and brainpoolP512r1 SHA-512. Twisted
// Brainpool curves and curves outside the table are refused.
Result<SigningParams> SigningParamsForPublicKey(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      return SigningParams{EVP_sha256(), "1.2.840.113549.1.1.11"};
    case EVP_PKEY_ED25519:
      // Ed25519 signs without a separate digest, so no hash is given.
      return SigningParams{nullptr, "1.3.101.112"};
    case EVP_PKEY_EC:
      break;
    default:
      return Error::New("x509: only RSA, ECDSA and Ed25519 keys supported");
  }
  const Curve* curve = CurveOfKey(key);
  if (curve == &P224() || curve == &P256() || curve == &P256r1()) {
    return SigningParams{EVP_sha256(), "1.2.840.10045.4.3.2"};
  }
  if (curve == &P384() || curve == &P384r1()) {
    return SigningParams{EVP_sha384(), "1.2.840.10045.4.3.3"};
  }
  if (curve == &P521() || curve == &P512r1()) {
    return SigningParams{EVP_sha512(), "1.2.840.10045.4.3.4"};
  }
  return Error::New("x509: unknown elliptic curve");
}

// SignCertificate and SignRequest share this parameter choice, so both refuse the same keys with
// the same message.
Error SignCertificate(X509* cert, EVP_PKEY* key) {
  auto params = SigningParamsForPublicKey(key);
  if (!params) {
    return params.error();
  }
  // Clears stale errors so that LastError reports only what signing raised.
  ossl::ClearErrors();
  if (X509_sign(cert, key, params->hash) <= 0) {
    return ossl::LastError("x509: signing the certificate");
  }
  return {};
}

Error SignRequest(X509_REQ* request, EVP_PKEY* key) {
  auto params = SigningParamsForPublicKey(key);
  if (!params) {
    return params.error();
  }
  ossl::ClearErrors();
  if (X509_REQ_sign(request, key, params->hash) <= 0) {
    return ossl::LastError("x509: signing the certificate request");
  }
  return {};
}

// Keys that are not EC pass unchecked. For an EC key the parameters must name a curve from the
// table, and the key must be an uncompressed point on that curve.
Error CheckCertificateKey(X509* cert) {
  X509_PUBKEY* spki = X509_get_X509_PUBKEY(cert);
  ASN1_OBJECT* algorithm = nullptr;
  const unsigned char* point = nullptr;
  int point_size = 0;
  X509_ALGOR* algor = nullptr;
  if (spki == nullptr ||
      X509_PUBKEY_get0_param(&algorithm, &point, &point_size, &algor, spki) != 1) {
    ossl::ClearErrors();
    return Error::New("x509: malformed subject public key info");
  }
  if (OBJ_obj2nid(algorithm) != NID_X9_62_id_ecPublicKey) {
    return {};
  }
  int param_type = 0;
  const void* param = nullptr;
  X509_ALGOR_get0(nullptr, &param_type, &param, algor);
  // Explicit or absent curve parameters arrive with another type and are refused.
  if (param_type != V_ASN1_OBJECT) {
    return Error::New("x509: failed to parse ECDSA parameters as named curve");
  }
  char oid[80];
  OBJ_obj2txt(oid, sizeof oid, static_cast<const ASN1_OBJECT*>(param), 1);
  const Curve* curve = NamedCurveFromOid(oid);
  if (curve == nullptr) {
    return Error::New("x509: unsupported elliptic curve");
  }
  // Rounds the bit size up to whole bytes. For P-521, (521 + 7) / 8 = 66, so the key must be 1 + 2
  // * 66 = 133 bytes; for a 256-bit curve it is 1 + 2 * 32 = 65.
  const int coordinate_size = (curve->BitSize() + 7) / 8;
  // A leading 0x04 marks an uncompressed point, so compressed forms are refused here.
  if (point_size != 1 + 2 * coordinate_size || point[0] != 0x04) {
    return Error::New("x509: failed to unmarshal elliptic curve point");
  }
  // Splits the key into x and y and passes each through ToBigInt, which drops leading zero bytes
  // before IsOnCurve.
  const Point p{
      ToBigInt(ossl::BignumPtr(BN_bin2bn(point + 1, coordinate_size, nullptr)).get()),
      ToBigInt(
          ossl::BignumPtr(BN_bin2bn(point + 1 + coordinate_size, coordinate_size, nullptr)).get())};
  // IsOnCurve also refuses the all-empty pair, so a key whose coordinates are both zero fails
  // here.
  if (!curve->IsOnCurve(p)) {
    return Error::New("x509: failed to unmarshal elliptic curve point");
  }
  return {};
}

// Refuses a missing key, and EC keys with explicit parameters or on curves outside the table;
// other key types pass.
Error CheckPrivateKey(const EVP_PKEY* key) {
  if (key == nullptr) {
    return Error::New("x509: no private key");
  }
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
    return {};
  }
  char encoding[32] = "";
  // When the encoding cannot be read, this test is skipped and only the curve lookup below
  // decides.
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_EC_ENCODING, encoding, sizeof encoding,
                                     nullptr) == 1 &&
      std::string_view(encoding) != OSSL_PKEY_EC_ENCODING_GROUP) {
    return Error::New("x509: failed to parse ECDSA parameters as named curve");
  }
  // Clears any error left by a failed parameter read.
  ossl::ClearErrors();
  if (CurveOfKey(key) == nullptr) {
    return Error::New("x509: unsupported elliptic curve");
  }
  return {};
}

Result<ossl::EvpPkeyPtr> GenerateKey(const Curve& curve) {
  ossl::ClearErrors();
  // The curve's short name selects the group to generate on.
  ossl::EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", OBJ_nid2sn(curve.Nid())));
  if (!key) {
    return ossl::LastError("ec: generating a key on " + curve.Name());
  }
  return key;
}

}  // namespace orvane::crypto::brainpool
