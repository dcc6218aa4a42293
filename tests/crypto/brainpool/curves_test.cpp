/*
 * Checks the Brainpool and NIST curve support against values written out here: each curve
 * accessor's name, OID, size and TLS group, the arithmetic of its points, and lookups by OID and
 * group number. It also checks the choice of hash and ECDSA algorithm when signing, and that
 * twisted (t1) curves are accepted in certificates and private keys but never sign. Finally it
 * checks which certificate and private key encodings pass the acceptance checks. Keys and
 * certificates come from the support helpers or from GenerateKey, and signing goes through
 * SignCertificate and SignRequest.
 */
#include "crypto/brainpool/curves.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include "support/tls/certs.h"

namespace orvane::crypto::brainpool {
namespace {

using testing::HasSubstr;

// One expected row per Brainpool curve, compared with what the library reports for the curve that
// `accessor` returns.
struct Known {
  const Curve& (*accessor)();
  const char* name;
  const char* oid;
  int bits;
  // Group numbers are those that CurveForCurveId maps back to the r1 curves; t1 curves have none,
  // so TlsGroup() must be empty for them.
  int tls_group;  // 0: none
};
// Written down independently of the library's tables.
const Known kBrainpool[] = {
    {P256r1, "brainpoolP256r1", "1.3.36.3.3.2.8.1.1.7", 256, 26},
    {P256t1, "brainpoolP256t1", "1.3.36.3.3.2.8.1.1.8", 256, 0},
    {P384r1, "brainpoolP384r1", "1.3.36.3.3.2.8.1.1.11", 384, 27},
    {P384t1, "brainpoolP384t1", "1.3.36.3.3.2.8.1.1.12", 384, 0},
    {P512r1, "brainpoolP512r1", "1.3.36.3.3.2.8.1.1.13", 512, 28},
    {P512t1, "brainpoolP512t1", "1.3.36.3.3.2.8.1.1.14", 512, 0},
};

// Subtracts a single byte by borrowing from the last byte toward the first, so the last byte is
// the least significant. Example: {0x01, 0x00} minus 3 gives 0x00 - 3 = -3, stored as 0xFD with a
// borrow; then 0x01 - 1 = 0 stops the loop, giving {0x00, 0xFD}, which is 253. The loop has no
// check that value > small, so callers must ensure it.
BigInt Minus(BigInt value, std::uint8_t small) {  // value - small, value > small
  for (auto it = value.rbegin(); it != value.rend(); ++it) {
    const int digit = *it - small;
    *it = static_cast<std::uint8_t>(digit & 0xff);
    // Once a byte needs no borrow, the higher bytes stay unchanged.
    if (digit >= 0) break;
    // After the first byte, only a borrow of 1 carries onward.
    small = 1;
  }
  return value;
}

TEST(Curves, BrainpoolCurvesCarryTheirNamesOidsGroupsAndSizes) {
  for (const auto& known : kBrainpool) {
    const Curve& curve = known.accessor();
    SCOPED_TRACE(known.name);
    // The accessor must return the same object each time, because lookups below compare addresses.
    EXPECT_EQ(&curve, &known.accessor());
    EXPECT_EQ(curve.Name(), known.name);
    EXPECT_EQ(curve.Params().name, known.name);
    EXPECT_EQ(curve.BitSize(), known.bits);
    // The field prime's byte length must equal the curve size in bits divided by 8; every
    // Brainpool size here is a multiple of 8.
    EXPECT_EQ(curve.Params().p.size() * 8, static_cast<std::size_t>(known.bits));
    EXPECT_EQ(OidFromNamedCurve(curve), known.oid);
    // Checks the OID lookup in both directions, and that it returns the same instance as the
    // accessor.
    EXPECT_EQ(NamedCurveFromOid(known.oid), &curve);
    EXPECT_EQ(curve.TlsGroup().value_or(0), known.tls_group);
  }
}

TEST(Curves, TwistedCurvesShareFieldAndOrderAndHaveAMinusThree) {
  const std::pair<const Curve*, const Curve*> pairs[] = {
      {&P256r1(), &P256t1()}, {&P384r1(), &P384t1()}, {&P512r1(), &P512t1()}};
  for (const auto& [r1, t1] : pairs) {
    SCOPED_TRACE(r1->Name());
    EXPECT_EQ(r1->Params().p, t1->Params().p);
    EXPECT_EQ(r1->Params().n, t1->Params().n);
    // The twisted curves use a = p - 3 over the same prime. This computes p - 3 independently with
    // Minus instead of reading a stored value.
    EXPECT_EQ(t1->Params().a, Minus(t1->Params().p, 3));
    EXPECT_NE(r1->Params().a, t1->Params().a);
    const Point t1_base{t1->Params().gx, t1->Params().gy};
    EXPECT_TRUE(t1->IsOnCurve(t1_base));
    // The r1 and t1 equations differ, so the t1 base point must fail the r1 equation; otherwise
    // IsOnCurve would not depend on the curve's coefficients.
    EXPECT_FALSE(r1->IsOnCurve(t1_base));
  }
}

TEST(Curves, PointOperationsOnEveryBrainpoolCurve) {
  for (const auto& known : kBrainpool) {
    const Curve& curve = known.accessor();
    SCOPED_TRACE(known.name);
    const Point base{curve.Params().gx, curve.Params().gy};
    // A default-constructed Point is the form the results below use for the point at infinity.
    const Point infinity{};
    EXPECT_TRUE(curve.IsOnCurve(base));

    EXPECT_EQ(*curve.ScalarBaseMult({1}), base);
    // The results are optional-like, so they are dereferenced. n times G must be infinity, because
    // n is the order of the base point.
    EXPECT_EQ(*curve.ScalarBaseMult(curve.Params().n), infinity);
    EXPECT_EQ(*curve.Add(base, infinity), base);
    // Doubling infinity must give infinity instead of failing.
    EXPECT_EQ(*curve.Double(infinity), infinity);

    const auto twice = curve.Double(base);
    ASSERT_TRUE(twice);
    EXPECT_EQ(*curve.Add(base, base), *twice);
    EXPECT_EQ(*curve.ScalarBaseMult({2}), *twice);
    EXPECT_EQ(*curve.ScalarMult(base, {2}), *twice);
    // ScalarMult on 2G with 3 must agree with ScalarBaseMult with 6, so both multiplication paths
    // are compared.
    EXPECT_EQ(*curve.ScalarMult(*twice, {3}), *curve.ScalarBaseMult({6}));
    // (n-1)G + G is the point at infinity: the order is the curve's n.
    EXPECT_EQ(*curve.Add(*curve.ScalarBaseMult(Minus(curve.Params().n, 1)), base), infinity);
  }
}

TEST(Curves, PointsOffTheCurveAreRefused) {
  const Curve& curve = P384r1();
  Point off{curve.Params().gx, curve.Params().gy};
  // Flips the lowest bit of y's last byte, so (x, y) no longer satisfies the curve equation.
  off.y.back() ^= 1;
  EXPECT_FALSE(curve.IsOnCurve(off));
  // Each operation must return an empty result for an input point that is off the curve, instead
  // of computing with it.
  EXPECT_FALSE(curve.Add(off, off));
  EXPECT_FALSE(curve.Double(off));
  EXPECT_FALSE(curve.ScalarMult(off, {5}));
}

TEST(Curves, LookupsByOidAndTlsGroup) {
  // NIST curves resolve by OID as well. Unknown OIDs, and OIDs that OpenSSL knows but the library
  // does not accept, must give null.
  const std::pair<const char*, const Curve*> oids[] = {
      {"1.3.132.0.33", &P224()},
      {"1.2.840.10045.3.1.7", &P256()},
      {"1.3.132.0.34", &P384()},
      {"1.3.132.0.35", &P521()},
      {"1.3.36.3.3.2.8.1.1.8", &P256t1()},
      {"1.3.36.3.3.2.8.1.1.9", nullptr},
      {"1.3.132.0.10", nullptr},  // secp256k1: known to OpenSSL, not accepted here
      {"", nullptr},
  };
  for (const auto& [oid, curve] : oids) {
    EXPECT_EQ(NamedCurveFromOid(oid), curve) << oid;
  }
  // Group numbers map both the NIST and Brainpool r1 curves. Neighbouring numbers must give null.
  const std::pair<std::uint16_t, const Curve*> groups[] = {
      {23, &P256()},   {24, &P384()}, {25, &P521()}, {26, &P256r1()}, {27, &P384r1()},
      {28, &P512r1()}, {22, nullptr}, {29, nullptr}, {31, nullptr},  // the TLS 1.3 Brainpool group
                                                                     // is not offered
  };
  for (const auto& [group, curve] : groups) {
    EXPECT_EQ(CurveForCurveId(group), curve) << group;
  }
}

// The hash follows the key's curve size: 224 and 256 bits use SHA-256, 384 uses SHA-384, and 521
// or 512 use SHA-512. The algorithm OID follows the hash.
TEST(Signing, HashAndAlgorithmFollowTheKeysCurve) {
  struct Case {
    const char* curve;
    const EVP_MD* hash;
    const char* algorithm;
  };
  const Case cases[] = {
      {"P-224", EVP_sha256(), "1.2.840.10045.4.3.2"},
      {"P-256", EVP_sha256(), "1.2.840.10045.4.3.2"},
      {"P-384", EVP_sha384(), "1.2.840.10045.4.3.3"},
      {"P-521", EVP_sha512(), "1.2.840.10045.4.3.4"},
      {"brainpoolP256r1", EVP_sha256(), "1.2.840.10045.4.3.2"},
      {"brainpoolP384r1", EVP_sha384(), "1.2.840.10045.4.3.3"},
      {"brainpoolP512r1", EVP_sha512(), "1.2.840.10045.4.3.4"},
  };
  for (const auto& test : cases) {
    auto key = support::tls::MakeEcKey(test.curve);
    auto params = SigningParamsForPublicKey(key.get());
    ASSERT_TRUE(params) << test.curve;
    EXPECT_EQ(params->hash, test.hash) << test.curve;
    EXPECT_EQ(params->signature_algorithm, test.algorithm) << test.curve;
  }
  // Twisted curves and secp256k1 get no signing parameters and report an unknown curve.
  for (const char* curve : {"brainpoolP256t1", "brainpoolP384t1", "brainpoolP512t1", "secp256k1"}) {
    auto key = support::tls::MakeEcKey(curve);
    auto params = SigningParamsForPublicKey(key.get());
    ASSERT_FALSE(params) << curve;
    EXPECT_EQ(params.error().Text(), "x509: unknown elliptic curve") << curve;
  }
  auto rsa = support::tls::MakeRsaKey();
  // An RSA key also gets parameters, with SHA-256.
  EXPECT_EQ(SigningParamsForPublicKey(rsa.get())->hash, EVP_sha256());
}

// A certificate with an empty signature, ready to be signed.
platform::ossl::X509Ptr Unsigned(EVP_PKEY* key) {
  // The certificate is version 3 with serial 7, valid for one hour from now, and its issuer is
  // copied from the subject, so it is self-issued.
  platform::ossl::X509Ptr cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("self"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_set_pubkey(cert.get(), key);
  return cert;
}

TEST(Signing, Brainpool384SignsWithSha384AndTwistedCurvesDoNotSign) {
  auto key = GenerateKey(P384r1());
  ASSERT_TRUE(key);
  auto cert = Unsigned(key->get());
  // SignCertificate returns an Error that converts to false on success.
  ASSERT_FALSE(SignCertificate(cert.get(), key->get()));
  // For a 384-bit r1 key, the signature is ECDSA with SHA-384, and it must verify with the same
  // key.
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA384);
  EXPECT_EQ(X509_verify(cert.get(), key->get()), 1);

  auto twisted = GenerateKey(P256t1());
  ASSERT_TRUE(twisted);
  auto refused = Unsigned(twisted->get());
  EXPECT_EQ(SignCertificate(refused.get(), twisted->get()).Text(), "x509: unknown elliptic curve");
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, refused.get());
  // A refused signing must leave the signature absent or empty.
  EXPECT_TRUE(signature == nullptr || ASN1_STRING_length(signature) == 0);

  platform::ossl::X509ReqPtr request(X509_REQ_new());
  X509_REQ_set_pubkey(request.get(), twisted->get());
  // Certificate requests are refused the same way for a twisted key.
  EXPECT_EQ(SignRequest(request.get(), twisted->get()).Text(), "x509: unknown elliptic curve");
}

TEST(Signing, GeneratedKeysAreOnTheirCurve) {
  for (const auto& known : kBrainpool) {
    auto key = GenerateKey(known.accessor());
    ASSERT_TRUE(key) << known.name;
    EXPECT_EQ(CurveOfKey(key->get()), &known.accessor());
    // CheckPrivateKey accepts all six curves, including t1. Only signing refuses the t1 curves.
    EXPECT_FALSE(CheckPrivateKey(key->get())) << known.name;
  }
}

// A self-signed EC certificate whose key is encoded as `point_format` and
// `encoding` (OpenSSL's parameter values).
platform::ossl::X509Ptr EcCertificate(const char* curve, const char* point_format,
                                      const char* encoding, platform::ossl::EvpPkeyPtr& key) {
  // Replaces the caller's key, so the caller keeps the private key that matches the returned
  // certificate.
  key = support::tls::MakeEcKey(curve);
  // These set the point format and parameter encoding that the certificate's public key is written
  // with. A plain EC key from MakeEcKey would not show them.
  EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                 point_format);
  EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_ENCODING, encoding);
  support::tls::CertSpec spec;
  spec.digest = "SHA256";
  // The support helper signs here, not SignCertificate, so certificates on twisted curves can
  // still be created.
  auto cert = support::tls::MakeCertificate(key.get(), spec);
  // Parse the DER again so the checks see the encoding, not the key object.
  return support::tls::CertFromPem(support::tls::CertPem(cert.get()));
}

TEST(Acceptance, CertificateKeysMustNameAnAllowedCurveWithAnUncompressedPoint) {
  struct Case {
    const char* curve;
    const char* point_format;
    const char* encoding;
    const char* error;  // empty: accepted
  };
  // Twisted curves pass. Compressed points, explicit curve parameters and secp256k1 each fail with
  // their own message.
  const Case cases[] = {
      {"brainpoolP384r1", "uncompressed", "named_curve", ""},
      {"brainpoolP256t1", "uncompressed", "named_curve", ""},
      {"brainpoolP512r1", "uncompressed", "named_curve", ""},
      {"P-256", "uncompressed", "named_curve", ""},
      {"brainpoolP256r1", "compressed", "named_curve",
       "x509: failed to unmarshal elliptic curve point"},
      {"brainpoolP256r1", "uncompressed", "explicit",
       "x509: failed to parse ECDSA parameters as named curve"},
      {"secp256k1", "uncompressed", "named_curve", "x509: unsupported elliptic curve"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.curve) + " " + test.point_format + " " + test.encoding);
    platform::ossl::EvpPkeyPtr key;
    auto cert = EcCertificate(test.curve, test.point_format, test.encoding, key);
    EXPECT_EQ(CheckCertificateKey(cert.get()).Text(), test.error);
  }
  auto rsa = support::tls::MakeRsaKey();
  auto rsa_cert = support::tls::MakeCertificate(rsa.get(), {});
  // An RSA certificate passes the curve checks with no error.
  EXPECT_FALSE(CheckCertificateKey(rsa_cert.get()));
}

TEST(Acceptance, PrivateKeysMustBeOnANamedAllowedCurve) {
  auto explicit_key = support::tls::MakeEcKey("brainpoolP256r1");
  EVP_PKEY_set_utf8_string_param(explicit_key.get(), OSSL_PKEY_PARAM_EC_ENCODING, "explicit");
  // Explicit parameters fail even on an accepted curve; only the phrase "named curve" in the
  // message is checked.
  EXPECT_THAT(CheckPrivateKey(explicit_key.get()).Text(), HasSubstr("named curve"));
  auto k1 = support::tls::MakeEcKey("secp256k1");
  EXPECT_EQ(CheckPrivateKey(k1.get()).Text(), "x509: unsupported elliptic curve");
  auto rsa = support::tls::MakeRsaKey();
  EXPECT_FALSE(CheckPrivateKey(rsa.get()));
}

TEST(Acceptance, TwistedCurveCertificateVerifiesButCannotSign) {
  // OpenSSL itself signs with a t1 key when asked; such certificates exist.
  platform::ossl::EvpPkeyPtr key;
  auto cert = EcCertificate("brainpoolP256t1", "uncompressed", "named_curve", key);
  // The certificate on a twisted curve passes acceptance and verifies with its own key, and
  // CurveOfKey still resolves the key to P256t1.
  EXPECT_FALSE(CheckCertificateKey(cert.get()));
  EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(cert.get())), 1);
  EXPECT_EQ(CurveOfKey(X509_get0_pubkey(cert.get())), &P256t1());
  auto child_key = GenerateKey(P256r1());
  auto child = Unsigned(child_key->get());
  // The twisted key cannot act as issuer: signing a child certificate that is otherwise valid
  // fails with the same error as self-signing.
  EXPECT_EQ(SignCertificate(child.get(), key.get()).Text(), "x509: unknown elliptic curve");
}

}  // namespace
}  // namespace orvane::crypto::brainpool
