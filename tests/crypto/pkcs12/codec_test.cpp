// Encode and Decode on their own: round trips, the written layout, and every
// refusal, on files built by hand to hold exactly the fault under test.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdio>

#include "crypto/brainpool/curves.h"
#include "crypto/pkcs12/fixtures.h"
#include "crypto/pkcs12/password.h"
#include "crypto/pkcs12/pkcs12.h"
#include "crypto/pkcs12/pkcs8.h"
#include "support/process/process.h"
#include "support/tls/certs.h"

namespace orvane::crypto::pkcs12 {
namespace {

using platform::error::Error;
using namespace test;
namespace ossl = platform::ossl;
namespace tls = support::tls;

// `text` with PKCS#7 padding to whole 8-byte blocks.
Bytes Padded(Bytes text) {
  // Always adds 1 to 8 bytes: a 13-byte text gets three bytes of 0x03, and a 16-byte text gets a
  // whole block of eight 0x08 bytes.
  const std::size_t pad = 8 - text.size() % 8;
  text.insert(text.end(), pad, static_cast<std::uint8_t>(pad));
  return text;
}

// Builds a DER PKCS#8 encoding with OpenSSL rather than MarshalPkcs8, so tests can wrap keys the
// codec refuses to write, such as Ed25519 and secp256k1.
Bytes Pkcs8Of(EVP_PKEY* key) {
  using Pkcs8Ptr = ossl::Holder<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
  Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
  unsigned char* der = nullptr;
  const int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  Bytes bytes(der, der + size);
  OPENSSL_free(der);
  return bytes;
}

TEST(Pkcs12RoundTrip, KeysCertificatesAndPasswordsSurvive) {
  struct Case {
    std::string name;
    ossl::EvpPkeyPtr key;
    std::string password;
    const brainpool::Curve* curve;  // null for RSA
  };
  // Covers an RSA key from a file, P-256 with an empty password, a Brainpool curve with a
  // non-ASCII password, and a twisted curve with a password that is not valid UTF-8.
  Case cases[] = {
      {"rsa", KeyFromFile(DataDir() / "rsa.key"), "key store password", nullptr},
      {"p256", tls::MakeEcKey("prime256v1"), "", &brainpool::P256()},
      {"brainpoolP384r1", tls::MakeEcKey("brainpoolP384r1"), "Grüße €", &brainpool::P384r1()},
      {"brainpoolP512t1", tls::MakeEcKey("brainpoolP512t1"), "\xff invalid utf-8",
       &brainpool::P512t1()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ossl::X509Ptr cert = tls::MakeCertificate(c.key.get(), [&] {
      tls::CertSpec spec;
      spec.subject = "/CN=" + c.name;
      return spec;
    }());
    const Bytes cert_der = CertDerOf(cert.get());
    // SecureRandom supplies the salts, so the bytes differ from run to run; only the decoded
    // results are compared.
    auto file = Encode(SecureRandom(), *c.key, cert_der, {}, c.password);
    ASSERT_TRUE(file) << file.error().Text();
    auto pair = Decode(*file, c.password);
    ASSERT_TRUE(pair) << pair.error().Text();
    // EVP_PKEY_eq returns 1 only when the decoded key matches the original.
    EXPECT_EQ(EVP_PKEY_eq(pair->key.get(), c.key.get()), 1);
    EXPECT_EQ(CertDerOf(pair->certificate.get()), cert_der);
    // Keys come back on the very curve objects of the curve table.
    EXPECT_EQ(brainpool::CurveOfKey(pair->key.get()), c.curve);
    // The public key inside the decoded certificate must also map to the same curve object, or to
    // null for RSA.
    EXPECT_EQ(brainpool::CurveOfKey(X509_get0_pubkey(pair->certificate.get())), c.curve);
    // One extra character makes the password wrong, and Decode must report it as an incorrect
    // password.
    EXPECT_EQ(DecodeOutcome(*file, c.password + "x"), "pkcs12: decryption password incorrect");
  }
}

TEST(Pkcs12Encode, WritesTheSameBytesForTheSameSalts) {
  // Salts 01..08, 09..10, 11..18 (hex) from the counting source make the output
  // fixed: any change of the layout, the KDF or the ciphers shows here.
  ossl::EvpPkeyPtr key = KeyFromFile(DataDir() / "p256.key");
  ossl::X509Ptr cert = tls::CertFromFile(DataDir() / "p256.crt");
  // CountingRandom fills the salts with fixed counting bytes. Hex strings are compared so a
  // mismatch shows as readable text.
  auto file = Encode(CountingRandom(), *key, CertDerOf(cert.get()), {}, "golden");
  ASSERT_TRUE(file) << file.error().Text();
  EXPECT_EQ(ToHex(*file), ToHex(ReadBytes(DataDir() / "p256-golden.p12")));
}

TEST(Pkcs12Encode, WritesTheKeyStoreLayout) {
  ossl::EvpPkeyPtr key = KeyFromFile(DataDir() / "p256.key");
  ossl::X509Ptr cert = tls::CertFromFile(DataDir() / "p256.crt");
  const Bytes cert_der = CertDerOf(cert.get());
  auto file = Encode(CountingRandom(), *key, cert_der, {}, "layout");
  ASSERT_TRUE(file) << file.error().Text();
  testsupport::TempDir dir;
  WriteBytes(dir.Path() / "a.p12", *file);

  // SHA-1 gives 20 bytes, which fit the buffer exactly.
  unsigned char digest[20];
  unsigned int size = 0;
  EVP_Digest(cert_der.data(), cert_der.size(), digest, &size, EVP_sha1(), nullptr);
  std::string key_id;
  // Formats the digest as openssl prints localKeyID: uppercase hex bytes separated by single
  // spaces, for example "AB CD EF".
  for (unsigned int i = 0; i < size; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", digest[i]);
    key_id += hex;
  }

  // openssl's own view of the file: algorithms, iteration counts and bag
  // order on its diagnostic output, the bags' attributes with the PEM blocks
  // (the certificate's SHA-1 as key id on both bags, no name).
  const std::filesystem::path pem = dir.Path() / "a.pem";
  // -legacy is needed because RC2-40 and the SHA-1 3DES PBE schemes sit in OpenSSL 3's legacy
  // provider.
  const OpensslRun info =
      Openssl({"pkcs12", "-legacy", "-info", "-nodes", "-in", (dir.Path() / "a.p12").string(),
               "-passin", "pass:layout", "-out", pem.string()});
  ASSERT_EQ(info.status, 0) << info.output;
  // The whole diagnostic output is compared, so any change to an algorithm, an iteration count,
  // the salt length or the bag order fails here.
  EXPECT_EQ(info.output,
            "MAC: sha1, Iteration 1\nMAC length: 20, salt length: 8\n"
            "PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048\n"
            "Certificate bag\n"
            "PKCS7 Data\n"
            "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048\n");
  const Bytes pem_bytes = ReadBytes(pem);
  const std::string pem_text(pem_bytes.begin(), pem_bytes.end());
  // The space before the newline matches the line as openssl writes it.
  const std::string attributes = "Bag Attributes\n    localKeyID: " + key_id + " \n";
  const std::size_t first = pem_text.find(attributes);
  ASSERT_NE(first, std::string::npos) << pem_text;
  // Searching again from first + 1 finds a second copy, so each of the two bags carries the same
  // key id.
  EXPECT_NE(pem_text.find(attributes, first + 1), std::string::npos) << pem_text;
  EXPECT_EQ(pem_text.find("friendlyName"), std::string::npos) << pem_text;

  // What openssl does not print: the MAC has neither an iterations field nor
  // digest parameters.
  const OpensslRun parsed =
      Openssl({"asn1parse", "-inform", "DER", "-in", (dir.Path() / "a.p12").string()});
  ASSERT_EQ(parsed.status, 0) << parsed.output;
  // The last ":sha1" object lies in MacData at the end of the file. No NULL after it means the
  // digest algorithm has no parameters, and no INTEGER means the iterations field is left out,
  // which matches openssl's "Iteration 1" above.
  const std::string mac_data = parsed.output.substr(parsed.output.rfind(":sha1"));
  EXPECT_EQ(mac_data.find("NULL"), std::string::npos) << mac_data;
  EXPECT_EQ(mac_data.find("INTEGER"), std::string::npos) << mac_data;
}

TEST(Pkcs12Encode, EcKeysCarryTheirNamedCurveAndUncompressedPoint) {
  ossl::EvpPkeyPtr key = KeyFromFile(DataDir() / "bp384r1.key");
  // MarshalPkcs8 is tested directly here, without the PKCS#12 wrapping.
  auto pkcs8 = MarshalPkcs8(*key);
  ASSERT_TRUE(pkcs8) << pkcs8.error().Text();

  // Read back by OpenSSL: the algorithm parameters name brainpoolP384r1.
  const unsigned char* cursor = pkcs8->data();
  ossl::Holder<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(pkcs8->size())));
  ASSERT_TRUE(info);
  const ASN1_OBJECT* algorithm = nullptr;
  const void* parameter = nullptr;
  int parameter_type = 0;
  const X509_ALGOR* algor = nullptr;
  const unsigned char* sec1 = nullptr;
  int sec1_size = 0;
  // Returns the private key octets, which hold the SEC 1 ECPrivateKey, together with the algorithm
  // identifier; the OID arguments are not needed.
  ASSERT_EQ(PKCS8_pkey_get0(nullptr, &sec1, &sec1_size, &algor, info.get()), 1);
  X509_ALGOR_get0(&algorithm, &parameter_type, &parameter, algor);
  char text[64];
  OBJ_obj2txt(text, sizeof text, algorithm, 1);
  // id-ecPublicKey: the key type is generic EC, and the curve is named by the parameter.
  EXPECT_STREQ(text, "1.2.840.10045.2.1");
  ASSERT_EQ(parameter_type, V_ASN1_OBJECT);
  OBJ_obj2txt(text, sizeof text, static_cast<const ASN1_OBJECT*>(parameter), 1);
  // The parameter must be a named-curve OID, not explicit curve parameters.
  EXPECT_STREQ(text, "1.3.36.3.3.2.8.1.1.11");

  // SEC 1 inside: version 1, a 48-byte scalar, [0] curve, [1] 04 || X || Y.
  DerReader sec1_reader(ByteView(sec1, static_cast<std::size_t>(sec1_size)));
  auto fields = sec1_reader.Enter(tag::kSequence);
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields->ReadInt(), 1);
  // 48 bytes is the 384-bit scalar.
  EXPECT_EQ(fields->Read(tag::kOctetString)->size(), 48u);
  auto curve = fields->Enter(tag::Explicit(0));
  EXPECT_EQ(*curve->ReadOid(), "1.3.36.3.3.2.8.1.1.11");
  auto point = fields->Enter(tag::Explicit(1));
  const ByteView bits = *point->Read(tag::kBitString);
  // BIT STRING content: one unused-bits byte, the 0x04 uncompressed marker, then X and Y at 48
  // bytes each, so 2 + 96 = 98 bytes.
  ASSERT_EQ(bits.size(), 2u + 2 * 48);
  EXPECT_EQ(bits[0], 0x00);
  EXPECT_EQ(bits[1], 0x04);
  // No fields may follow the public key.
  EXPECT_TRUE(fields->Empty());
}

TEST(Pkcs12Encode, RefusesKeysAndPasswordsItCannotWrite) {
  struct Case {
    std::string name;
    ossl::EvpPkeyPtr key;
    std::string password;
    std::string error;
  };
  ossl::EvpPkeyPtr ed25519 = KeyFromFile(DataDir() / "ed25519.key");
  // Key errors arrive wrapped in the PKCS#8 encoding prefix; the password error is returned as it
  // is.
  Case cases[] = {
      {"ed25519", std::move(ed25519), "pw",
       "pkcs12: error encoding PKCS#8 private key: pkcs12: only RSA and ECDSA private keys "
       "supported"},
      {"secp256k1", tls::MakeEcKey("secp256k1"), "pw",
       "pkcs12: error encoding PKCS#8 private key: pkcs12: unknown elliptic curve"},
      {"emoji password", tls::MakeEcKey("prime256v1"), "key \xf0\x9f\x94\x91",
       "pkcs12: string contains characters that cannot be encoded in UCS-2"},
  };
  const Bytes cert_der = CertDerOf(tls::CertFromFile(DataDir() / "p256.crt").get());
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = Encode(SecureRandom(), *c.key, cert_der, {}, c.password);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().Text(), c.error);
  }
}

TEST(Pkcs12Encode, ReportsTheFailedRandomRead) {
  // The source is read for the key bag salt, the certificate safe salt and
  // the MAC salt; only the first failure is reworded.
  const std::string expected[] = {"pkcs12: error reading random salt: entropy gone", "entropy gone",
                                  "entropy gone"};
  ossl::EvpPkeyPtr key = KeyFromFile(DataDir() / "p256.key");
  const Bytes cert_der = CertDerOf(tls::CertFromFile(DataDir() / "p256.crt").get());
  const Error gone = Error::New("entropy gone");
  // `failing` selects which of the three salt reads fails: 0 is the key bag salt, 1 the
  // certificate safe salt, 2 the MAC salt.
  for (int failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    int reads = 0;
    const RandomSource random = [&](std::span<std::uint8_t> buffer) {
      EXPECT_EQ(buffer.size(), 8u);
      // Counts every read and fails only the one whose index equals `failing`; every other read
      // succeeds.
      return reads++ == failing ? gone : Error();
    };
    auto file = Encode(random, *key, cert_der, {}, "pw");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().Text(), expected[failing]);
    // Even when the text is reworded, the original error stays reachable through Is.
    EXPECT_TRUE(file.error().Is(gone));
  }
}

// Builds PFX files by hand from the fixture helpers. Every file uses the BMP encoding of "pw" and
// has a valid part wherever the case does not place its fault.
class Pkcs12DecodeTest : public ::testing::Test {
 protected:
  Pkcs12DecodeTest()
      : key_(KeyFromFile(DataDir() / "p256.key")),
        cert_(CertDerOf(tls::CertFromFile(DataDir() / "p256.crt").get())),
        other_cert_(CertDerOf(tls::CertFromFile(DataDir() / "rsa.crt").get())),
        pkcs8_(MarshalPkcs8(*key_).value()),
        pass_(BmpPassword("pw").value()) {}

  // Encrypts the valid PKCS#8 key with pass_ into a shrouded key bag.
  Bytes KeyBag() const { return ShroudedKeyBag(pkcs8_, pass_); }
  // Puts the certificate in an encrypted safe and the key bag in a plain safe; the default MacSpec
  // gives a MAC, and std::nullopt gives a file with none.
  Bytes Valid(std::optional<MacSpec> mac = MacSpec{}) const {
    return Pfx({EncryptedSafe({CertBag(cert_)}, pass_), DataSafe({KeyBag()})}, pass_, mac);
  }
  // A key bag whose decrypted text is `plaintext` exactly, padding included.
  Bytes KeyBagDecryptingTo(ByteView plaintext) const {
    // The salt and the 2048 iterations are fixed. RawTripleDes does not pad, so the test controls
    // every plaintext byte, bad padding included.
    const Bytes salt = Hex("0102030405060708");
    return ShroudedKeyBagRaw(PbeAlgorithm(PbeScheme::kTripleDes, salt, 2048),
                             RawTripleDes(plaintext, salt, 2048, pass_));
  }
  // Replaces only the key bag and keeps the certificate safe and the MAC valid, so Decode reaches
  // the key bag fault.
  Bytes WithKeyBag(ByteView key_bag) const {
    return Pfx({EncryptedSafe({CertBag(cert_)}, pass_), DataSafe({key_bag})}, pass_);
  }
  // Same as WithKeyBag, but with the certificate bag replaced.
  Bytes WithCertBag(ByteView cert_bag) const {
    return Pfx({EncryptedSafe({cert_bag}, pass_), DataSafe({KeyBag()})}, pass_);
  }

  ossl::EvpPkeyPtr key_;
  Bytes cert_;
  Bytes other_cert_;
  Bytes pkcs8_;
  // The BMP-encoded password bytes used for MACs and encryption. Decode gets the text "pw", which
  // must encode to these bytes.
  Bytes pass_;
};

TEST_F(Pkcs12DecodeTest, AcceptsTheVariantsItAllows) {
  const Bytes no_bytes;
  // Encode refuses Ed25519, but Decode must still accept it.
  const Bytes ed25519_pkcs8 = Pkcs8Of(KeyFromFile(DataDir() / "ed25519.key").get());
  struct Case {
    std::string name;
    Bytes file;
    std::string password;
  };
  // The last two rows check that the empty password matches a file keyed either on no bytes or on
  // a BMP terminator of 00 00.
  const Case cases[] = {
      {"MAC iterations field absent", Valid(), "pw"},
      {"MAC iterations 2048", Valid(MacWithIterations(2048)), "pw"},
      {"key bag before certificate bag",
       Pfx({DataSafe({KeyBag()}), EncryptedSafe({CertBag(cert_)}, pass_)}, pass_), "pw"},
      {"both bags in one plain safe and an empty encrypted one",
       Pfx({DataSafe({CertBag(cert_), KeyBag()}), EncryptedSafe({}, pass_)}, pass_), "pw"},
      {"certificate in a plain safe",
       Pfx({DataSafe({CertBag(cert_)}), DataSafe({KeyBag()})}, pass_), "pw"},
      {"Ed25519 key", WithKeyBag(ShroudedKeyBag(ed25519_pkcs8, pass_)), "pw"},
      {"empty password as no bytes at all",
       Pfx({EncryptedSafe({CertBag(cert_)}, no_bytes),
            DataSafe({ShroudedKeyBag(pkcs8_, no_bytes)})},
           no_bytes),
       ""},
      {"empty password as 00 00",
       Pfx({EncryptedSafe({CertBag(cert_)}, Hex("0000")),
            DataSafe({ShroudedKeyBag(pkcs8_, Hex("0000"))})},
           Hex("0000")),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeOutcome(c.file, c.password), "ok");
  }
}

TEST_F(Pkcs12DecodeTest, RefusesWithTheErrorOfTheFirstFault) {
  const ossl::EvpPkeyPtr secp256k1 = tls::MakeEcKey("secp256k1");
  const Bytes secp256k1_pkcs8 = Pkcs8Of(secp256k1.get());
  const Bytes secp256k1_cert =
      CertDerOf(tls::MakeCertificate(secp256k1.get(), tls::CertSpec()).get());
  // PBES2 OID with empty parameters, which the decoder must reject as unsupported.
  const Bytes pbes2 = Sequence({Oid("1.2.840.113549.1.5.13"), Sequence({})});
  // Valid 3DES PBE parameters followed by an extra NULL inside the algorithm identifier.
  const Bytes tdes_trailing =
      Sequence({Oid(kOidPbeTripleDes),
                Sequence({OctetString(Hex("0102030405060708")), Integer(2048)}), Null()});
  Bytes trailing_pkcs8 = pkcs8_;
  trailing_pkcs8.push_back(0x00);
  Bytes valid_with_trailing = Valid();
  valid_with_trailing.push_back(0x00);
  const Bytes valid = Valid();
  // Dropping the final byte cuts the outer element short.
  const Bytes truncated(valid.begin(), valid.end() - 1);
  // Two DER certificates in one octet string, which must be refused as more than one certificate.
  const Bytes two_certs = [&] {
    Bytes both = cert_;
    both.insert(both.end(), other_cert_.begin(), other_cert_.end());
    return both;
  }();
  const std::string decrypting = "pkcs12: error decrypting PKCS#8 shrouded key bag: ";
  const std::string padding = decrypting + "pkcs12: decryption error, incorrect padding";

  struct Case {
    std::string name;
    Bytes file;
    std::string error;
    // not_implemented marks errors that must also match ErrNotImplemented. prefix_only marks texts
    // that are compared only up to the given prefix, because the rest comes from the parser.
    bool not_implemented = false;
    bool prefix_only = false;
  };
  // Padding rows: a final byte of 0 is no valid pad, a pad of 9 is longer than the 8-byte block,
  // and "02 03 03" has mismatched bytes. A full block of 08 removes everything and leaves an empty
  // key. Padding twice removes only one layer, so pad bytes remain as trailing data after the key.
  const Case cases[] = {
      {"empty file", {}, "pkcs12: error reading P12 data: asn1: missing element"},
      {"truncated", truncated, "pkcs12: error reading P12 data: asn1: truncated element"},
      {"trailing byte", valid_with_trailing,
       "pkcs12: error reading P12 data: pkcs12: trailing data found"},
      {"indefinite length (BER)", Hex("3080020103 0000"),
       "pkcs12: error reading P12 data: asn1: indefinite length is not allowed in DER"},
      {"version 2", Pfx({DataSafe({}), DataSafe({})}, pass_, MacSpec{}, 2),
       "pkcs12: can only decode v3 PFX PDU's", true},
      {"public-key protected",
       Pfx({DataSafe({}), DataSafe({})}, pass_, MacSpec{}, 3, "1.2.840.113549.1.7.2"),
       "pkcs12: only password-protected PFX is implemented", true},
      {"no MAC", Valid(std::nullopt), "pkcs12: no MAC in data"},
      {"SHA-256 MAC", Valid(MacWithDigest(oid::kSha256)),
       "pkcs12: unknown digest algorithm: 2.16.840.1.101.3.4.2.1", true},
      {"MAC of another password", Valid(MacWithPassword(BmpPassword("other").value())),
       "pkcs12: decryption password incorrect"},
      {"one safe", Pfx({DataSafe({CertBag(cert_), KeyBag()})}, pass_),
       "pkcs12: expected exactly two items in the authenticated safe", true},
      {"three safes", Pfx({DataSafe({CertBag(cert_)}), DataSafe({KeyBag()}), DataSafe({})}, pass_),
       "pkcs12: expected exactly two items in the authenticated safe", true},
      {"EncryptedData version 1",
       Pfx({EncryptedSafe({CertBag(cert_)}, pass_, 1), DataSafe({KeyBag()})}, pass_),
       "pkcs12: only version 0 of EncryptedData is supported", true},
      {"enveloped safe",
       Pfx({Sequence({Oid("1.2.840.113549.1.7.3"), Tlv(tag::Explicit(0), Sequence({}))}),
            DataSafe({KeyBag()})},
           pass_),
       "pkcs12: only data and encryptedData content types are supported in authenticated safe",
       true},
      {"three bags",
       Pfx({EncryptedSafe({CertBag(cert_), CertBag(other_cert_)}, pass_), DataSafe({KeyBag()})},
           pass_),
       "pkcs12: expected exactly two safe bags in the PFX PDU"},
      {"plain keyBag instead of a shrouded one", WithKeyBag(SafeBag(oid::kKeyBag, pkcs8_)),
       "pkcs12: private key missing"},
      {"two certificate bags",
       Pfx({EncryptedSafe({CertBag(cert_)}, pass_), DataSafe({CertBag(other_cert_)})}, pass_),
       "pkcs12: private key missing"},
      {"two key bags", Pfx({DataSafe({KeyBag()}), DataSafe({KeyBag()})}, pass_),
       "pkcs12: certificate missing"},
      {"cert bag not a CertBag", WithCertBag(SafeBag(oid::kCertBag, OctetString(cert_))),
       "pkcs12: error decoding cert bag: asn1: unexpected tag 0x04, expected 0x30"},
      {"SDSI certificate", WithCertBag(CertBag(cert_, oid::kSdsiCertificate)),
       "pkcs12: only X509 certificates are supported", true},
      {"two certificates in one bag", WithCertBag(CertBag(two_certs)),
       "pkcs12: expected exactly one certificate in the certBag"},
      {"no certificate in the bag", WithCertBag(CertBag({})),
       "pkcs12: expected exactly one certificate in the certBag"},
      {"not a certificate", WithCertBag(CertBag(Hex("3003020101"))), "x509: malformed certificate",
       false, true},
      {"certificate on a curve outside the set", WithCertBag(CertBag(secp256k1_cert)),
       "x509: unsupported elliptic curve"},
      {"key bag not an EncryptedPrivateKeyInfo",
       WithKeyBag(SafeBag(oid::kShroudedKeyBag, OctetString(pkcs8_))),
       "pkcs12: error decoding PKCS#8 shrouded key bag: asn1: unexpected tag 0x04, expected 0x30"},
      {"PBES2 key bag", WithKeyBag(ShroudedKeyBagRaw(pbes2, Hex("0011223344556677"))),
       decrypting + "pkcs12: algorithm 1.2.840.113549.1.5.13 is not supported", true},
      {"PBE parameters with trailing data",
       WithKeyBag(ShroudedKeyBagRaw(tdes_trailing, Hex("0011223344556677"))),
       decrypting + "pkcs12: trailing data found"},
      {"empty ciphertext",
       WithKeyBag(ShroudedKeyBagRaw(PbeAlgorithm(PbeScheme::kTripleDes, Hex("01"), 1), {})),
       decrypting + "pkcs12: empty encrypted data"},
      {"ciphertext of 7 bytes",
       WithKeyBag(ShroudedKeyBagRaw(PbeAlgorithm(PbeScheme::kTripleDes, Hex("01"), 1),
                                    Hex("00112233445566"))),
       decrypting + "pkcs12: input is not a multiple of the block size"},
      {"padding byte 0", WithKeyBag(KeyBagDecryptingTo(Hex("3003020100 000000"))), padding},
      {"padding byte 9", WithKeyBag(KeyBagDecryptingTo(Hex("0909090909090909 0909090909090909"))),
       padding},
      {"padding bytes differ", WithKeyBag(KeyBagDecryptingTo(Hex("3003020100 020303"))), padding},
      {"padding is the whole text", WithKeyBag(KeyBagDecryptingTo(Hex("0808080808080808"))),
       "pkcs12: error unmarshaling decrypted private key: asn1: missing element"},
      {"two paddings", WithKeyBag(KeyBagDecryptingTo(Padded(Padded(pkcs8_)))),
       "pkcs12: error unmarshaling decrypted private key: pkcs12: trailing data found"},
      {"bytes after the private key", WithKeyBag(KeyBagDecryptingTo(Padded(trailing_pkcs8))),
       "pkcs12: error unmarshaling decrypted private key: pkcs12: trailing data found"},
      {"not PKCS#8", WithKeyBag(ShroudedKeyBag(Hex("3003020100"), pass_)),
       "pkcs12: error parsing PKCS#8 private key: x509: malformed PKCS#8 private key", false, true},
      {"key on a curve outside the set", WithKeyBag(ShroudedKeyBag(secp256k1_pkcs8, pass_)),
       "pkcs12: error parsing PKCS#8 private key: x509: unsupported elliptic curve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row is decoded with "pw".
    auto pair = Decode(c.file, "pw");
    ASSERT_FALSE(pair);
    if (c.prefix_only) {
      // rfind(prefix, 0) returns 0 only when the text starts with the prefix.
      EXPECT_EQ(pair.error().Text().rfind(c.error, 0), 0u) << pair.error().Text();
    } else {
      EXPECT_EQ(pair.error().Text(), c.error);
    }
    // The flag must match both ways: a row not marked as not implemented must not report it.
    EXPECT_EQ(pair.error().Is(ErrNotImplemented()), c.not_implemented);
    // Checked after each row, so each refusal must leave OpenSSL's error queue empty.
    EXPECT_EQ(ERR_peek_error(), 0u) << "OpenSSL error queue left behind";
  }
}

TEST_F(Pkcs12DecodeTest, PasswordRulesApplyBeforeTheFile) {
  // The emoji lies outside the Basic Multilingual Plane and has no UCS-2 form, so Decode fails
  // before it reads any of the file.
  EXPECT_EQ(DecodeOutcome(Valid(), "pw \xf0\x9f\x98\x80"),
            "pkcs12: string contains characters that cannot be encoded in UCS-2");
  // Even a file that is no PFX at all fails on the password first.
  EXPECT_EQ(DecodeOutcome({}, "pw \xf0\x9f\x98\x80"),
            "pkcs12: string contains characters that cannot be encoded in UCS-2");
  auto wrong = Decode(Valid(), "other");
  ASSERT_FALSE(wrong);
  // A wrong password can be detected through ErrIncorrectPassword, not only through the error
  // text.
  EXPECT_TRUE(wrong.error().Is(ErrIncorrectPassword()));
  // A file whose MAC took the empty password as no bytes opens only with it.
  const Bytes no_bytes;
  const Bytes empty =
      Pfx({EncryptedSafe({CertBag(cert_)}, no_bytes), DataSafe({ShroudedKeyBag(pkcs8_, no_bytes)})},
          no_bytes);
  // A non-empty password must not open a file keyed on the empty password.
  EXPECT_EQ(DecodeOutcome(empty, "x"), "pkcs12: decryption password incorrect");
}

TEST_F(Pkcs12DecodeTest, SurvivesEveryTruncationAndByteFlip) {
  const Bytes file = Valid();
  // Every proper prefix of the file, down to zero bytes, must fail.
  for (std::size_t size = 0; size < file.size(); ++size) {
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    ASSERT_NE(DecodeOutcome(cut, "pw"), "ok") << size;
  }
  for (std::size_t at = 0; at < file.size(); ++at) {
    Bytes flipped = file;
    // Inverting any single byte must make the decode fail; ASSERT stops at the first position that
    // still decodes, and the streamed index shows which one.
    flipped[at] ^= 0xff;
    ASSERT_NE(DecodeOutcome(flipped, "pw"), "ok") << at;
  }
}

}  // namespace
}  // namespace orvane::crypto::pkcs12
