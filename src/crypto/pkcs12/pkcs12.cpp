/*
 * Decodes and encodes a password-protected PKCS#12 key store holding a certificate and a private
 * key. Decode parses the PFX, checks its version and MAC, and reads the two safes of the
 * AuthenticatedSafe, decrypting the EncryptedData one. It then turns their bags into a KeyPair.
 * The parsed structs hold byte views into the input file or into decrypted buffers owned by
 * Decode, so none may outlive that call. Encode builds the same layout in reverse: an
 * RC2-encrypted certificate safe, a plain safe with a triple-DES shrouded key bag, and an
 * HMAC-SHA1 over both.
 */
#include "crypto/pkcs12/pkcs12.h"

#include <openssl/rand.h>

#include <optional>
#include <string>
#include <vector>

#include "crypto/brainpool/curves.h"
#include "crypto/pkcs12/errors.h"
#include "crypto/pkcs12/mac.h"
#include "crypto/pkcs12/password.h"
#include "crypto/pkcs12/pbe.h"
#include "crypto/pkcs12/pkcs8.h"
#include "crypto/pkcs12/wipe.h"

namespace orvane::crypto::pkcs12 {

using platform::error::Error;
using platform::error::Result;
namespace ossl = platform::ossl;

namespace {

constexpr std::string_view kOidData = "1.2.840.113549.1.7.1";
constexpr std::string_view kOidEncryptedData = "1.2.840.113549.1.7.6";
constexpr std::string_view kOidCertBag = "1.2.840.113549.1.12.10.1.3";
constexpr std::string_view kOidShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
constexpr std::string_view kOidX509Certificate = "1.2.840.113549.1.9.22.1";
constexpr std::string_view kOidLocalKeyId = "1.2.840.113549.1.9.21";

// The iteration count for both PBE encryptions Encode writes; its MAC uses one iteration.
constexpr int kPbeIterations = 2048;
// Each of the three salts Encode draws (key, certificates, MAC) has this size.
constexpr std::size_t kSaltSize = 8;

// OpenSSL's error queue is per thread: start and end every call with it
// empty so that no entry of ours is mistaken for a later caller's failure.
class ErrorQueueScope {
 public:
  ErrorQueueScope() { ossl::ClearErrors(); }
  // Running in the destructor covers every early return of Decode and Encode too.
  ~ErrorQueueScope() { ossl::ClearErrors(); }
  ErrorQueueScope(const ErrorQueueScope&) = delete;
  ErrorQueueScope& operator=(const ErrorQueueScope&) = delete;
};

// ---- reading ----

struct MacData {
  // Dotted OID text; only VerifyMac decides whether it is supported.
  std::string digest_oid;
  // The view points into the input file.
  ByteView digest;
  ByteView salt;
  // One is the value when the optional iterations field is absent.
  int iterations = 1;
};

struct Pfx {
  int version = 0;
  std::string auth_safe_type;
  // Read as a plain int; Decode accepts only 3, and only after the whole structure parsed.
  ByteView auth_safe_content;  // the content of [0]; empty when absent
  std::optional<MacData> mac;
};

struct ContentInfo {
  std::string type;
  ByteView content;  // the content of [0]; empty when absent
};

// Consumes one ContentInfo SEQUENCE from the caller's reader: a type OID, an optional [0], nothing
// else.
Result<ContentInfo> ReadContentInfo(DerReader& reader) {
  auto fields = reader.Enter(tag::kSequence);
  if (!fields) {
    return fields.error();
  }
  auto type = fields->ReadOid();
  if (!type) {
    return type.error();
  }
  // An absent [0] and an empty one both give an empty view, so callers cannot tell them apart.
  auto content = fields->ReadOptional(tag::Explicit(0));
  if (!content) {
    return content.error();
  }
  if (Error extra = fields->ExpectEnd()) {
    return extra;
  }
  return ContentInfo{*type, *content};
}

// Layout: SEQUENCE { DigestInfo SEQUENCE { AlgorithmIdentifier, OCTET STRING digest }, OCTET
// STRING salt, optional INTEGER iterations }.
Result<MacData> ReadMacData(DerReader& reader) {
  auto fields = reader.Enter(tag::kSequence);
  if (!fields) {
    return fields.error();
  }
  auto digest_info = fields->Enter(tag::kSequence);
  if (!digest_info) {
    return digest_info.error();
  }
  auto algorithm = digest_info->Enter(tag::kSequence);
  if (!algorithm) {
    return algorithm.error();
  }
  auto digest_oid = algorithm->ReadOid();
  if (!digest_oid) {
    return digest_oid.error();
  }
  // SHA-1 takes no parameters: writers put NULL there or leave them out.
  if (!algorithm->Empty()) {
    auto parameters = algorithm->Read(tag::kNull);
    if (!parameters) {
      return parameters.error();
    }
    // Read returns the content, and a NULL must have zero content octets.
    if (!parameters->empty()) {
      return Error::New("asn1: NULL with content");
    }
    if (Error extra = algorithm->ExpectEnd()) {
      return extra;
    }
  }
  auto digest = digest_info->Read(tag::kOctetString);
  if (!digest) {
    return digest.error();
  }
  if (Error extra = digest_info->ExpectEnd()) {
    return extra;
  }
  auto salt = fields->Read(tag::kOctetString);
  if (!salt) {
    return salt.error();
  }
  MacData mac{*digest_oid, *digest, *salt, 1};
  // Iterations are read only when bytes remain; ExpectEnd then rejects anything after them.
  if (!fields->Empty()) {
    auto iterations = fields->ReadInt();
    if (!iterations) {
      return iterations.error();
    }
    mac.iterations = *iterations;
  }
  if (Error extra = fields->ExpectEnd()) {
    return extra;
  }
  return mac;
}

// The file must be exactly one SEQUENCE with no trailing bytes: version, authSafe ContentInfo,
// optional MacData.
Result<Pfx> ReadPfx(ByteView file) {
  auto content = ReadSingle(file, tag::kSequence);
  if (!content) {
    return content.error();
  }
  DerReader fields(*content);
  auto version = fields.ReadInt();
  if (!version) {
    return version.error();
  }
  auto auth_safe = ReadContentInfo(fields);
  if (!auth_safe) {
    return auth_safe.error();
  }
  Pfx pfx{*version, auth_safe->type, auth_safe->content, std::nullopt};
  // MacData is optional in the grammar; Decode rejects its absence later.
  if (!fields.Empty()) {
    auto mac = ReadMacData(fields);
    if (!mac) {
      return mac.error();
    }
    pfx.mac = *mac;
  }
  if (Error extra = fields.ExpectEnd()) {
    return extra;
  }
  return pfx;
}

// The password is in-out. When the fallback below succeeds it becomes an empty view, and Decode
// passes the same view on to decryption, so the safes are decrypted with the form of the password
// that verified the MAC.
Error VerifyPfxMac(const MacData& mac, ByteView& password, ByteView auth_safe) {
  Error error =
      VerifyMac(mac.digest_oid, mac.digest, mac.salt, mac.iterations, password, auth_safe);
  // Only the empty text encodes to exactly 00 00; a password holding U+0000 gives four bytes.
  if (error.Is(ErrIncorrectPassword()) && password.size() == 2 && password[0] == 0 &&
      password[1] == 0) {
    // Some writers derive the MAC key of an empty password from no bytes at
    // all instead of the encoded terminator; such files must still open.
    const ByteView no_bytes;
    // A falsy Error means success. When the retry fails for any reason, the first error is
    // returned.
    if (!VerifyMac(mac.digest_oid, mac.digest, mac.salt, mac.iterations, no_bytes, auth_safe)) {
      password = no_bytes;
      return Error();
    }
  }
  return error;
}

// The value views into the SafeContents it was read from, in the file or in a decrypted buffer.
struct SafeBag {
  std::string type;
  ByteView value;  // the content of [0]
};

// Appends the bags of one SafeContents DER to `bags`.
Error ReadSafeContents(ByteView der, std::vector<SafeBag>& bags) {
  // A SafeContents is one SEQUENCE of SafeBag SEQUENCEs: OID, [0] value, optional SET of
  // attributes.
  auto content = ReadSingle(der, tag::kSequence);
  if (!content) {
    return content.error();
  }
  DerReader reader(*content);
  while (!reader.Empty()) {
    auto fields = reader.Enter(tag::kSequence);
    if (!fields) {
      return fields.error();
    }
    auto type = fields->ReadOid();
    if (!type) {
      return type.error();
    }
    // Unlike ContentInfo, a bag must carry its [0] value.
    auto value = fields->Read(tag::Explicit(0));
    if (!value) {
      return value.error();
    }
    // Bag attributes (friendly names, key ids) are not used.
    if (auto attributes = fields->ReadOptional(tag::kSet); !attributes) {
      return attributes.error();
    }
    if (Error extra = fields->ExpectEnd()) {
      return extra;
    }
    // Only views are stored, so the bags are valid only while `der`'s bytes live.
    bags.push_back({*type, *value});
  }
  return Error();
}

// EncryptedData: SEQUENCE { INTEGER version, SEQUENCE { OID content type, AlgorithmIdentifier,
// optional [0] IMPLICIT ciphertext } }. The whole structure is parsed before the version is
// tested, so malformed input reports a parse error rather than NotImplemented.
Result<Bytes> DecryptEncryptedData(ByteView content, ByteView password) {
  auto der = ReadSingle(content, tag::kSequence);
  if (!der) {
    return der.error();
  }
  DerReader fields(*der);
  auto version = fields.ReadInt();
  if (!version) {
    return version.error();
  }
  auto info = fields.Enter(tag::kSequence);
  if (!info) {
    return info.error();
  }
  if (Error extra = fields.ExpectEnd()) {
    return extra;
  }
  auto content_type = info->ReadOid();
  if (!content_type) {
    return content_type.error();
  }
  // Read yields the AlgorithmIdentifier's content octets, the form PbDecrypt takes.
  auto algorithm = info->Read(tag::kSequence);
  if (!algorithm) {
    return algorithm.error();
  }
  // An absent ciphertext gives an empty view, which decryption rejects as empty encrypted data.
  auto ciphertext = info->ReadOptional(tag::Implicit(0));
  if (!ciphertext) {
    return ciphertext.error();
  }
  if (Error extra = info->ExpectEnd()) {
    return extra;
  }
  if (*version != 0) {
    return NotImplemented("only version 0 of EncryptedData is supported");
  }
  return PbDecrypt(*algorithm, password, *ciphertext);
}

// The content of a [0] EXPLICIT that must hold exactly one OCTET STRING.
Result<ByteView> ReadOctetStringIn(ByteView explicit_content) {
  return ReadSingle(explicit_content, tag::kOctetString);
}

// CertBag: SEQUENCE { OID certId, [0] EXPLICIT OCTET STRING with the certificate DER }.
Result<ossl::X509Ptr> ReadCertBag(ByteView value) {
  // Only framing errors get this prefix; errors from certificate parsing and the key check pass
  // through as they are.
  const auto decoding = [](const Error& cause) {
    return Prefixed("pkcs12: error decoding cert bag: ", cause);
  };
  auto der = ReadSingle(value, tag::kSequence);
  if (!der) {
    return decoding(der.error());
  }
  DerReader fields(*der);
  auto cert_id = fields.ReadOid();
  if (!cert_id) {
    return decoding(cert_id.error());
  }
  auto explicit_value = fields.Read(tag::Explicit(0));
  if (!explicit_value) {
    return decoding(explicit_value.error());
  }
  if (Error extra = fields.ExpectEnd()) {
    return decoding(extra);
  }
  auto certificates = ReadOctetStringIn(*explicit_value);
  if (!certificates) {
    return decoding(certificates.error());
  }
  // Tested only after the framing is checked, so a malformed bag reports a decoding error first.
  if (*cert_id != kOidX509Certificate) {
    return NotImplemented("only X509 certificates are supported");
  }
  std::vector<ossl::X509Ptr> parsed;
  DerReader reader(*certificates);
  // Every SEQUENCE in the octet string is parsed and key-checked before counting, so a second
  // certificate fails the call instead of being ignored.
  while (!reader.Empty()) {
    auto element = reader.ReadWhole(tag::kSequence);
    if (!element) {
      return element.error();
    }
    // Clears the queue so that LastError describes only this decode.
    ossl::ClearErrors();
    auto certificate = ossl::DecodeWhole<ossl::X509Ptr>(d2i_X509, *element);
    if (!certificate) {
      return ossl::LastError("x509: malformed certificate");
    }
    if (Error refused = brainpool::CheckCertificateKey(certificate.get())) {
      return refused;
    }
    parsed.push_back(std::move(certificate));
  }
  // Zero elements also fail here, for example an empty octet string.
  if (parsed.size() != 1) {
    return Error::New("pkcs12: expected exactly one certificate in the certBag");
  }
  return std::move(parsed.front());
}

// EncryptedPrivateKeyInfo: SEQUENCE { AlgorithmIdentifier, OCTET STRING encrypted key }.
Result<ossl::EvpPkeyPtr> ReadShroudedKeyBag(ByteView value, ByteView password) {
  const auto decoding = [](const Error& cause) {
    return Prefixed("pkcs12: error decoding PKCS#8 shrouded key bag: ", cause);
  };
  auto der = ReadSingle(value, tag::kSequence);
  if (!der) {
    return decoding(der.error());
  }
  DerReader fields(*der);
  auto algorithm = fields.Read(tag::kSequence);
  if (!algorithm) {
    return decoding(algorithm.error());
  }
  auto encrypted = fields.Read(tag::kOctetString);
  if (!encrypted) {
    return decoding(encrypted.error());
  }
  if (Error extra = fields.ExpectEnd()) {
    return decoding(extra);
  }
  auto plaintext = PbDecrypt(*algorithm, password, *encrypted);
  if (!plaintext) {
    // A wrong password that still gets past the MAC usually shows up here as a padding error.
    return Prefixed("pkcs12: error decrypting PKCS#8 shrouded key bag: ", plaintext.error());
  }
  // From here on, the decrypted key bytes are wiped on every return.
  const WipeOnExit wipe_plaintext(*plaintext);
  DerReader reader(*plaintext);
  // The plaintext must be exactly one DER element before ParsePkcs8 sees it, so framing faults and
  // key-parsing faults get distinct messages.
  auto element = reader.ReadAny();
  Error framing = element ? reader.ExpectNoTrailingData() : element.error();
  if (framing) {
    return Prefixed("pkcs12: error unmarshaling decrypted private key: ", framing);
  }
  auto key = ParsePkcs8(*plaintext);
  if (!key) {
    return Prefixed("pkcs12: error parsing PKCS#8 private key: ", key.error());
  }
  return key;
}

// The bags of both safes of the AuthenticatedSafe, in order. Decrypted safes
// are kept in `decrypted`, which the bags point into.
Result<std::vector<SafeBag>> ReadBags(ByteView auth_safe, ByteView password,
                                      std::vector<Bytes>& decrypted) {
  // The AuthenticatedSafe is one SEQUENCE of ContentInfos, parsed in full before any decryption.
  auto safes_der = ReadSingle(auth_safe, tag::kSequence);
  if (!safes_der) {
    return safes_der.error();
  }
  std::vector<ContentInfo> safes;
  DerReader safes_reader(*safes_der);
  while (!safes_reader.Empty()) {
    auto info = ReadContentInfo(safes_reader);
    if (!info) {
      return info.error();
    }
    safes.push_back(*info);
  }
  // Exactly two safes, whatever their order; Encode writes the certificate safe first.
  if (safes.size() != 2) {
    return NotImplemented("expected exactly two items in the authenticated safe");
  }

  decrypted.reserve(safes.size());  // the views into it must stay valid
  std::vector<SafeBag> bags;
  for (const ContentInfo& safe : safes) {
    ByteView safe_contents;
    // A data safe's [0] holds one OCTET STRING whose content is the SafeContents DER, viewed in
    // place.
    if (safe.type == kOidData) {
      auto octets = ReadOctetStringIn(safe.content);
      if (!octets) {
        return octets.error();
      }
      safe_contents = *octets;
    } else if (safe.type == kOidEncryptedData) {
      auto plaintext = DecryptEncryptedData(safe.content, password);
      if (!plaintext) {
        return plaintext.error();
      }
      // The buffer is moved into the caller's vector before a view of it is taken, so the view
      // outlives this loop.
      decrypted.push_back(std::move(plaintext).value());
      safe_contents = decrypted.back();
    } else {
      return NotImplemented(
          "only data and encryptedData content types are supported in authenticated safe");
    }
    // Bags of both safes accumulate in one vector, in safe order.
    if (Error error = ReadSafeContents(safe_contents, bags)) {
      return error;
    }
  }
  // The count covers both safes together, so a store with extra CA certificate bags fails here.
  if (bags.size() != 2) {
    return Error::New("pkcs12: expected exactly two safe bags in the PFX PDU");
  }
  return bags;
}

// The certificate and the key of the bags; other bag types are skipped.
Result<KeyPair> ReadKeyPair(const std::vector<SafeBag>& bags, ByteView password) {
  // A later bag of the same type would replace an earlier one; with exactly two bags, a duplicate
  // type leaves the other member empty and fails below.
  KeyPair pair;
  for (const SafeBag& bag : bags) {
    if (bag.type == kOidCertBag) {
      auto certificate = ReadCertBag(bag.value);
      if (!certificate) {
        return certificate.error();
      }
      pair.certificate = std::move(certificate).value();
    } else if (bag.type == kOidShroudedKeyBag) {
      auto key = ReadShroudedKeyBag(bag.value, password);
      if (!key) {
        return key.error();
      }
      pair.key = std::move(key).value();
    }
  }
  if (!pair.certificate) {
    return Error::New("pkcs12: certificate missing");
  }
  if (!pair.key) {
    return Error::New("pkcs12: private key missing");
  }
  return pair;
}

// ---- writing ----

Bytes SafeBagDer(std::string_view type, ByteView value, ByteView attributes) {
  // An empty attribute buffer still writes an empty SET, the bytes 31 00.
  return Sequence({Oid(type), Tlv(tag::Explicit(0), value), Tlv(tag::kSet, attributes)});
}

Bytes CertBagDer(ByteView certificate, ByteView attributes) {
  // The certificate DER goes inside [0] EXPLICIT OCTET STRING, the form ReadCertBag expects.
  const Bytes cert_bag =
      Sequence({Oid(kOidX509Certificate), Tlv(tag::Explicit(0), OctetString(certificate))});
  return SafeBagDer(kOidCertBag, cert_bag, attributes);
}

Result<Bytes> Sha1(ByteView data) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  // The output is cut from OpenSSL's maximum to the 20 bytes SHA-1 reports.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1) {
    return ossl::LastError("pkcs12: SHA-1 failed");
  }
  digest.resize(size);
  return digest;
}

Result<Bytes> RandomSalt(const RandomSource& random) {
  Bytes salt(kSaltSize);
  // The source must fill the whole buffer; its error is passed through.
  if (Error error = random(salt)) {
    return error;
  }
  return salt;
}

}  // namespace

RandomSource SecureRandom() {
  return [](std::span<std::uint8_t> buffer) -> Error {
    ossl::ClearErrors();
    // The int cast is enough for the 8-byte salts requested here.
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
      return ossl::LastError("random source failed");
    }
    return Error();
  };
}

Result<KeyPair> Decode(ByteView file, std::string_view password_text) {
  // Holds the queue empty across the whole call, including each early return.
  const ErrorQueueScope error_queue;
  auto encoded_password = BmpPassword(password_text);
  if (!encoded_password) {
    return encoded_password.error();
  }
  // May be swapped for an empty view by VerifyPfxMac, and that swap reaches decryption.
  ByteView password = *encoded_password;

  auto pfx = ReadPfx(file);
  if (!pfx) {
    return Prefixed("pkcs12: error reading P12 data: ", pfx.error());
  }
  // Checked only after the whole PFX parsed, so malformed files report the parse error instead.
  if (pfx->version != 3) {
    return NotImplemented("can only decode v3 PFX PDU's");
  }
  if (pfx->auth_safe_type != kOidData) {
    return NotImplemented("only password-protected PFX is implemented");
  }
  // The MAC covers this OCTET STRING's content, the AuthenticatedSafe DER, not its wrapper.
  auto auth_safe = ReadOctetStringIn(pfx->auth_safe_content);
  if (!auth_safe) {
    return auth_safe.error();
  }
  // Required here even though the grammar lets it be left out.
  if (!pfx->mac) {
    return Error::New("pkcs12: no MAC in data");
  }
  // Verified before any decryption, so a wrong password reports ErrIncorrectPassword rather than a
  // padding error.
  if (Error mac_error = VerifyPfxMac(*pfx->mac, password, *auth_safe)) {
    return mac_error;
  }

  // Decrypted safes back the bags' byte views until the end of the call.
  std::vector<Bytes> decrypted;
  // `decrypted` lives in this frame, so the bags' views stay valid through ReadKeyPair.
  auto bags = ReadBags(*auth_safe, password, decrypted);
  if (!bags) {
    return bags.error();
  }
  return ReadKeyPair(*bags, password);
}

Result<Bytes> Encode(const RandomSource& random, const EVP_PKEY& key, ByteView certificate,
                     std::span<const Bytes> ca_certificates, std::string_view password_text) {
  const ErrorQueueScope error_queue;
  auto password = BmpPassword(password_text);
  if (!password) {
    return password.error();
  }
  // The localKeyId is the SHA-1 of the leaf certificate DER. It is attached to both the leaf's
  // cert bag and the key bag so they pair up, while CA certificate bags get an empty attribute
  // set.
  auto key_id = Sha1(certificate);
  if (!key_id) {
    return key_id.error();
  }
  // Attribute: SEQUENCE { OID, SET { OCTET STRING } }.
  const Bytes local_key_id = Sequence({Oid(kOidLocalKeyId), Tlv(tag::kSet, OctetString(*key_id))});

  // Concatenated bags, not yet a SafeContents; they are wrapped in a SEQUENCE only when encrypted
  // below.
  Bytes cert_bags = CertBagDer(certificate, local_key_id);
  for (const Bytes& ca_certificate : ca_certificates) {
    const Bytes bag = CertBagDer(ca_certificate, {});
    cert_bags.insert(cert_bags.end(), bag.begin(), bag.end());
  }

  auto private_key_info = MarshalPkcs8(key);
  if (!private_key_info) {
    return private_key_info.error();
  }
  // Wiped on every return of Encode, the failing ones included.
  const WipeOnExit wipe_private_key_info(*private_key_info);
  // Salts are drawn in a fixed order (key, certificates, MAC), three requests of 8 bytes from the
  // source.
  auto key_salt = RandomSalt(random);
  if (!key_salt) {
    return Prefixed("pkcs12: error reading random salt: ", key_salt.error());
  }
  auto shrouded =
      PbEncrypt(PbeScheme::kTripleDes, *key_salt, kPbeIterations, *password, *private_key_info);
  if (!shrouded) {
    return Prefixed("pkcs12: error encrypting PKCS#8 shrouded key bag: ", shrouded.error());
  }
  // EncryptedPrivateKeyInfo, the layout ReadShroudedKeyBag reads back.
  const Bytes encrypted_key_info = Sequence(
      {PbeAlgorithm(PbeScheme::kTripleDes, *key_salt, kPbeIterations), OctetString(*shrouded)});
  const Bytes key_bag = SafeBagDer(kOidShroudedKeyBag, encrypted_key_info, local_key_id);

  auto cert_salt = RandomSalt(random);
  if (!cert_salt) {
    return cert_salt.error();
  }
  // The plaintext is the certificate SafeContents SEQUENCE, padded and encrypted under RC2-40.
  auto encrypted_certs = PbEncrypt(PbeScheme::kRc2_40, *cert_salt, kPbeIterations, *password,
                                   Tlv(tag::kSequence, cert_bags));
  if (!encrypted_certs) {
    return encrypted_certs.error();
  }
  // Version 0 with content type data inside the EncryptedContentInfo, matching what
  // DecryptEncryptedData accepts.
  const Bytes encrypted_data =
      Sequence({Integer(0), Sequence({Oid(kOidData),
                                      PbeAlgorithm(PbeScheme::kRc2_40, *cert_salt, kPbeIterations),
                                      Tlv(tag::Implicit(0), *encrypted_certs)})});
  const Bytes cert_safe = Sequence({Oid(kOidEncryptedData), Tlv(tag::Explicit(0), encrypted_data)});
  // This safe itself stays unencrypted; only the key inside its bag is shrouded.
  const Bytes key_safe =
      Sequence({Oid(kOidData), Tlv(tag::Explicit(0), OctetString(Sequence({key_bag})))});
  // Certificate safe first, key safe second; ReadBags accepts either order.
  const Bytes auth_safe = Sequence({cert_safe, key_safe});

  auto mac_salt = RandomSalt(random);
  if (!mac_salt) {
    return mac_salt.error();
  }
  // One MAC iteration is the default, so the iterations field is left out.
  auto mac = ComputeMac(*mac_salt, 1, *password, auth_safe);
  // The MAC covers the AuthenticatedSafe DER, exactly the bytes Decode extracts from the OCTET
  // STRING to verify.
  if (!mac) {
    return mac.error();
  }
  // The digest AlgorithmIdentifier holds only the OID, with no NULL parameters; ReadMacData
  // accepts both forms.
  const Bytes mac_data =
      Sequence({Sequence({Sequence({Oid(kOidSha1)}), OctetString(*mac)}), OctetString(*mac_salt)});
  // Version 3, the only one Decode accepts, with the AuthenticatedSafe wrapped as data content.
  return Sequence({Integer(3),
                   Sequence({Oid(kOidData), Tlv(tag::Explicit(0), OctetString(auth_safe))}),
                   mac_data});
}

}  // namespace orvane::crypto::pkcs12
