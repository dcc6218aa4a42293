// Shared test fixtures of the key store codec: hex and file helpers, the
// openssl command line, and a builder for PFX files that Encode would never
// write (other algorithms, bag mixes, broken padding, odd MACs).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/pkcs12/der.h"
#include "crypto/pkcs12/pbe.h"
#include "crypto/pkcs12/pkcs12.h"
#include "platform/ossl/ossl.h"

namespace orvane::crypto::pkcs12::test {

Bytes Hex(std::string_view hex);
std::string ToHex(ByteView bytes);
Bytes ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, ByteView bytes);
std::filesystem::path DataDir();

platform::ossl::EvpPkeyPtr KeyFromFile(const std::filesystem::path& path);
Bytes CertDerOf(X509* cert);

struct OpensslRun {
  int status;
  std::string output;
};
// Runs the openssl command line with `args` and waits for it.
OpensslRun Openssl(const std::vector<std::string>& args);

// The error text of Decode, or "ok" when it succeeds.
std::string DecodeOutcome(ByteView file, std::string_view password);

// A random source that hands out 01 02 03 ... and never fails.
RandomSource CountingRandom();

// ---- building PFX files by hand ----

namespace oid {
inline constexpr std::string_view kData = "1.2.840.113549.1.7.1";
inline constexpr std::string_view kEncryptedData = "1.2.840.113549.1.7.6";
inline constexpr std::string_view kCertBag = "1.2.840.113549.1.12.10.1.3";
inline constexpr std::string_view kKeyBag = "1.2.840.113549.1.12.10.1.1";
inline constexpr std::string_view kShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
inline constexpr std::string_view kX509Certificate = "1.2.840.113549.1.9.22.1";
inline constexpr std::string_view kSdsiCertificate = "1.2.840.113549.1.9.22.2";
inline constexpr std::string_view kSha1 = "1.3.14.3.2.26";
inline constexpr std::string_view kSha256 = "2.16.840.1.101.3.4.2.1";
}  // namespace oid

// The "pass" of these builders is the encoded password (see BmpPassword).
Bytes SafeBag(std::string_view type, ByteView value);
Bytes CertBag(ByteView certificates, std::string_view cert_id = oid::kX509Certificate);
Bytes ShroudedKeyBag(ByteView pkcs8, ByteView pass);
// A shrouded key bag whose ciphertext is given as is.
Bytes ShroudedKeyBagRaw(ByteView algorithm, ByteView ciphertext);
Bytes DataSafe(std::initializer_list<ByteView> bags);
Bytes EncryptedSafe(std::initializer_list<ByteView> bags, ByteView pass, int version = 0);

// Triple-DES CBC without any padding, under key and IV derived from `pass`.
Bytes RawTripleDes(ByteView plaintext, ByteView salt, int iterations, ByteView pass);

struct MacSpec {
  std::string digest_oid = std::string(oid::kSha1);
  std::optional<int> iterations;  // absent: the field is left out
  std::optional<Bytes> pass;      // absent: the PFX password
};
MacSpec MacWithDigest(std::string_view digest_oid);
MacSpec MacWithIterations(int iterations);
MacSpec MacWithPassword(Bytes pass);

// A PFX around `content_infos`, its MAC made as `mac` says (no MacData when
// `mac` is absent).
Bytes Pfx(std::initializer_list<ByteView> content_infos, ByteView pass,
          std::optional<MacSpec> mac = MacSpec{}, int version = 3,
          std::string_view auth_safe_type = oid::kData);

}  // namespace orvane::crypto::pkcs12::test
