/*
 * Builds test keys and X.509 certificates with libcrypto and converts certificates and keys to and
 * from PEM and DER. MakeCertificate sets version, serial, validity, public key, subject and
 * issuer, then adds extensions, and signs last so the signature covers all of them. ParseName
 * supplies the subject name and DigestFor the signing digest. Every libcrypto failure goes through
 * Fail, which throws std::runtime_error.
 */
#include "support/tls/certs.h"

#include <openssl/pem.h>

#include <algorithm>
#include <stdexcept>

namespace orvane::support::tls {

namespace {

// Appends the text from ossl::TakeErrorText to `what`.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + ossl::TakeErrorText());
}

// Splits "/C=DE/O=Example/CN=gateway" at each "/" and each item at its first "=", adding field and
// UTF-8 value; the first character is skipped unread, so the text must begin with "/". An item
// without "=", or with a field libcrypto rejects, throws.
ossl::X509NamePtr ParseName(const std::string& text) {
  ossl::X509NamePtr name(X509_NAME_new());
  std::size_t pos = 1;  // after the leading "/"
  while (pos < text.size()) {
    // A missing "/" gives npos, clamped to the end so the last item runs to the end; after a
    // trailing "/", pos equals size and the loop stops.
    const std::size_t end = std::min(text.find('/', pos), text.size());
    const std::string item = text.substr(pos, end - pos);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos ||
        X509_NAME_add_entry_by_txt(name.get(), item.substr(0, eq).c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(item.c_str() + eq + 1),
                                   -1, -1, 0) != 1) {
      Fail("bad name item " + item);
    }
    pos = end + 1;
  }
  return name;
}

// A named digest wins. Otherwise Ed25519 gets null, which X509_sign takes for keys that hash
// internally; EC keys over 384 bits get SHA-512, over 256 bits SHA-384, and everything else
// SHA-256: brainpoolP384r1 gives SHA-384, prime256v1 and RSA give SHA-256.
const EVP_MD* DigestFor(EVP_PKEY* key, const std::string& name) {
  if (!name.empty()) {
    const EVP_MD* md = EVP_get_digestbyname(name.c_str());
    if (md == nullptr) Fail("unknown digest " + name);
    return md;
  }
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519) return nullptr;
  const int bits = EVP_PKEY_get_bits(key);
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC && bits > 384) return EVP_sha512();
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC && bits > 256) return EVP_sha384();
  return EVP_sha256();
}

}  // namespace

ossl::EvpPkeyPtr MakeEcKey(const std::string& curve) {
  ossl::EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.c_str()));
  if (!key) Fail("EC key on " + curve);
  return key;
}

ossl::EvpPkeyPtr MakeRsaKey(int bits) {
  ossl::EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
  if (!key) Fail("RSA key");
  return key;
}

ossl::X509Ptr MakeCertificate(EVP_PKEY* key, const CertSpec& spec, X509* issuer,
                              EVP_PKEY* issuer_key) {
  ossl::X509Ptr cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), spec.serial);
  if (spec.not_before.empty()) {
    // Without fixed bounds, notBefore is set 3600 seconds back.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  } else if (ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), spec.not_before.c_str()) !=
             1) {
    Fail("not before " + spec.not_before);
  }
  if (spec.not_after.empty()) {
    // The default 30 days gives 86400 * 30 = 2592000 seconds from now.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * spec.days);
  } else if (ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), spec.not_after.c_str()) !=
             1) {
    Fail("not after " + spec.not_after);
  }
  X509_set_pubkey(cert.get(), key);
  auto subject = ParseName(spec.subject);
  X509_set_subject_name(cert.get(), subject.get());
  // A null issuer makes the certificate self-signed: its own subject becomes the issuer name,
  // `key` signs it, and issuer_key is ignored.
  X509* signer_cert = issuer != nullptr ? issuer : cert.get();
  EVP_PKEY* signer_key = issuer != nullptr ? issuer_key : key;
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer_cert));

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context carries issuer and subject certificates so that extensions such as
  // authorityKeyIdentifier can be derived from them; no config database is attached.
  X509V3_set_ctx(&ctx, signer_cert, cert.get(), nullptr, nullptr, 0);
  auto extensions = spec.extensions;
  // The copy of the extensions leaves `spec` unchanged; for a CA a critical basicConstraints
  // CA:TRUE is added in front of them.
  if (spec.ca) {
    extensions.insert(extensions.begin(), {"basicConstraints", "critical,CA:TRUE"});
  }
  for (const auto& [name, value] : extensions) {
    ossl::X509ExtensionPtr ext(X509V3_EXT_conf(nullptr, &ctx, name.c_str(), value.c_str()));
    if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1) Fail("extension " + name);
  }
  // The digest is chosen for the signer's key, not for the subject key.
  if (X509_sign(cert.get(), signer_key, DigestFor(signer_key, spec.digest)) <= 0) {
    Fail("signing the certificate");
  }
  return cert;
}

std::string CertPem(X509* cert) {
  auto bio = ossl::NewMemoryBio();
  if (PEM_write_bio_X509(bio.get(), cert) != 1) Fail("PEM of certificate");
  return ossl::BioContents(bio.get());
}

std::string KeyPem(EVP_PKEY* key) {
  auto bio = ossl::NewMemoryBio();
  if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    Fail("PEM of key");
  }
  return ossl::BioContents(bio.get());
}

std::string CertDer(X509* cert) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself; it is copied into a string, which
  // keeps zero bytes, and freed.
  const int size = i2d_X509(cert, &der);
  if (size <= 0) Fail("DER of certificate");
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return out;
}

ossl::X509Ptr CertFromPem(const std::string& pem) {
  auto bio = ossl::MemoryBio(pem);
  ossl::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) Fail("reading a PEM certificate");
  return cert;
}

ossl::X509Ptr CertFromFile(const std::filesystem::path& path) {
  const std::string pem = testsupport::ReadFile(path);
  // An empty result from ReadFile is treated as a failed read, so an empty file throws too.
  if (pem.empty()) throw std::runtime_error("cannot read " + path.string());
  return CertFromPem(pem);
}

}  // namespace orvane::support::tls
