/*
 * Helpers for the codec tests: hex and file conversion, running the openssl command line, a
 * counting random source, and builders that assemble PFX structures by hand from the DER writers.
 * The builders nest: SafeBag wraps a typed value, CertBag and ShroudedKeyBag fill it, DataSafe and
 * EncryptedSafe gather bags into ContentInfos, and Pfx wraps ContentInfos and adds a MAC.
 * Encryption and the MAC all use one fixed salt and iteration count. Failures in these helpers
 * throw instead of returning errors.
 */
#include "crypto/pkcs12/fixtures.h"

#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "crypto/pkcs12/mac.h"
#include "support/process/process.h"
#include "support/tls/certs.h"

namespace orvane::crypto::pkcs12::test {

namespace ossl = platform::ossl;

// Spaces and newlines are dropped so test vectors can be grouped. A trailing odd digit is ignored,
// and a pair that starts with no hex digit makes std::stoi throw.
Bytes Hex(std::string_view hex) {
  Bytes bytes;
  std::string digits;
  for (const char c : hex) {
    if (c != ' ' && c != '\n') {
      digits.push_back(c);
    }
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Lowercase output, so results compare directly with the vectors written in the tests.
std::string ToHex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

// Reads the whole file in binary mode and throws if it cannot be opened.
Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, ByteView bytes) {
  testsupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::filesystem::path DataDir() {
  return std::filesystem::path(ORVANE_SOURCE_DIR) / "tests/crypto/pkcs12/data";
}

// Throws when the PEM holds no private key that PEM_read_bio_PrivateKey can parse.
ossl::EvpPkeyPtr KeyFromFile(const std::filesystem::path& path) {
  const Bytes pem = ReadBytes(path);
  ossl::BioPtr bio =
      ossl::MemoryBio(std::string_view(reinterpret_cast<const char*>(pem.data()), pem.size()));
  ossl::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    throw std::runtime_error("cannot parse key " + path.string());
  }
  return key;
}

Bytes CertDerOf(X509* cert) {
  const std::string der = support::tls::CertDer(cert);
  return Bytes(der.begin(), der.end());
}

// Standard error is merged into the output so a failed run shows openssl's messages. A Wait that
// gives no status within 30 seconds is reported as -1.
OpensslRun Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::Child process(argv, {.merge_errors = true});
  const std::optional<int> status = process.Wait(std::chrono::seconds(30));
  return {status.value_or(-1), process.Output()};
}

std::string DecodeOutcome(ByteView file, std::string_view password) {
  auto pair = Decode(file, password);
  return pair ? "ok" : pair.error().Text();
}

// The counter sits in a shared_ptr, so copies of the returned function share it. The first four
// bytes are 01 02 03 04, the next call continues at 05, and after ff the uint8_t wraps to 00.
RandomSource CountingRandom() {
  auto next = std::make_shared<std::uint8_t>(0);
  return [next](std::span<std::uint8_t> buffer) {
    for (std::uint8_t& byte : buffer) {
      byte = ++*next;
    }
    return platform::error::Error();
  };
}

namespace {
const Bytes kSalt = Hex("0102030405060708");
constexpr int kIterations = 2048;

// Turns a failed Result into an exception, so the builders can return plain bytes.
Bytes Must(platform::error::Result<Bytes> result) {
  if (!result) {
    throw std::runtime_error(result.error().Text());
  }
  return std::move(result).value();
}
}  // namespace

// SEQUENCE { type OID, [0] EXPLICIT value }.
Bytes SafeBag(std::string_view type, ByteView value) {
  return Sequence({Oid(type), Tlv(tag::Explicit(0), value)});
}

Bytes CertBag(ByteView certificates, std::string_view cert_id) {
  return SafeBag(oid::kCertBag,
                 Sequence({Oid(cert_id), Tlv(tag::Explicit(0), OctetString(certificates))}));
}

// Triple DES under the fixed salt and iteration count; the matching algorithm identifier is passed
// to ShroudedKeyBagRaw along with the ciphertext.
Bytes ShroudedKeyBag(ByteView pkcs8, ByteView pass) {
  const Bytes ciphertext = Must(PbEncrypt(PbeScheme::kTripleDes, kSalt, kIterations, pass, pkcs8));
  return ShroudedKeyBagRaw(PbeAlgorithm(PbeScheme::kTripleDes, kSalt, kIterations), ciphertext);
}

Bytes ShroudedKeyBagRaw(ByteView algorithm, ByteView ciphertext) {
  return SafeBag(oid::kShroudedKeyBag, Sequence({algorithm, OctetString(ciphertext)}));
}

// The bags go into an OCTET STRING inside a data ContentInfo, so they are stored unencrypted.
Bytes DataSafe(std::initializer_list<ByteView> bags) {
  return Sequence({Oid(oid::kData), Tlv(tag::Explicit(0), OctetString(Sequence(bags)))});
}

// The bags are encrypted with 40-bit RC2 and stored as [0] IMPLICIT content inside EncryptedData,
// whose version is written exactly as given.
Bytes EncryptedSafe(std::initializer_list<ByteView> bags, ByteView pass, int version) {
  const Bytes ciphertext =
      Must(PbEncrypt(PbeScheme::kRc2_40, kSalt, kIterations, pass, Sequence(bags)));
  const Bytes encrypted_data =
      Sequence({Integer(version),
                Sequence({Oid(oid::kData), PbeAlgorithm(PbeScheme::kRc2_40, kSalt, kIterations),
                          Tlv(tag::Implicit(0), ciphertext)})});
  return Sequence({Oid(oid::kEncryptedData), Tlv(tag::Explicit(0), encrypted_data)});
}

// The key is 24 bytes and the IV is 8, both from DeriveKey with different purposes. Padding is off
// and no final call is made, so the plaintext should be whole 8-byte blocks, and the output is
// then the same length.
Bytes RawTripleDes(ByteView plaintext, ByteView salt, int iterations, ByteView pass) {
  const Bytes key = Must(DeriveKey(KdfPurpose::kKey, salt, pass, iterations, 24));
  const Bytes iv = Must(DeriveKey(KdfPurpose::kIv, salt, pass, iterations, 8));
  ossl::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size());
  int written = 0;
  if (EVP_EncryptInit_ex(context.get(), EVP_des_ede3_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_EncryptUpdate(context.get(), out.data(), &written, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1) {
    throw std::runtime_error("3DES failed");
  }
  return out;
}

MacSpec MacWithDigest(std::string_view digest_oid) {
  MacSpec mac;
  mac.digest_oid = std::string(digest_oid);
  return mac;
}

MacSpec MacWithIterations(int iterations) {
  MacSpec mac;
  mac.iterations = iterations;
  return mac;
}

MacSpec MacWithPassword(Bytes pass) {
  MacSpec mac;
  mac.pass = std::move(pass);
  return mac;
}

Bytes Pfx(std::initializer_list<ByteView> content_infos, ByteView pass, std::optional<MacSpec> mac,
          int version, std::string_view auth_safe_type) {
  const Bytes auth_safe = Sequence(content_infos);
  const Bytes auth_safe_info =
      Sequence({Oid(auth_safe_type), Tlv(tag::Explicit(0), OctetString(auth_safe))});
  // Without a MAC spec, the PFX holds only the version and the authSafe.
  if (!mac) {
    return Sequence({Integer(version), auth_safe_info});
  }
  // The MAC is computed over auth_safe, the SEQUENCE of ContentInfos, not over the OCTET STRING
  // around it. Its key comes from mac->pass when that is set, and from the PFX password otherwise.
  const ByteView mac_pass = mac->pass ? ByteView(*mac->pass) : pass;
  // ComputeMac gets no digest OID, so digest_oid only labels the AlgorithmIdentifier. An unset
  // iteration count is computed as 1.
  const Bytes digest = Must(ComputeMac(kSalt, mac->iterations.value_or(1), mac_pass, auth_safe));
  // An empty Bytes adds nothing to the SEQUENCE, which leaves the iterations field out.
  const Bytes iterations = mac->iterations ? Integer(*mac->iterations) : Bytes{};
  const Bytes mac_data =
      Sequence({Sequence({Sequence({Oid(mac->digest_oid), Null()}), OctetString(digest)}),
                OctetString(kSalt), iterations});
  return Sequence({Integer(version), auth_safe_info, mac_data});
}

}  // namespace orvane::crypto::pkcs12::test
