/*
 * Builds the device's own certificates with OpenSSL: curve names map to curve objects, and
 * BuildSelfSigned assembles a version 3 certificate field by field, signs it with the subject's
 * own key and parses the encoding back. The path runs through the serial, a subject that doubles
 * as issuer, a validity span from AddYears written by SetTime, the public key, basic constraints,
 * and key identifiers from ComputeSKI. Every failing step returns ossl::LastError, so the error
 * queue is cleared before the first OpenSSL call.
 */
#include "services/certmanager/self_signed.h"

#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "control/models/validation.h"
#include "crypto/brainpool/certificate.h"

namespace orvane::services::certmanager {

namespace bp = crypto::brainpool;
namespace ossl = platform::ossl;
using platform::error::Error;
using platform::error::Result;

namespace {

// The one message for an unknown name, whichever of the two lookups refuses it.
Error UnknownCurve(std::string_view name) {
  return Error::New("unrecognized elliptic curve: " + control::models::Quote(name));
}

// The ASN.1 PrintableString alphabet: ASCII letters, digits, space and the listed punctuation. Any
// other byte, including every byte of a multi-byte UTF-8 character, makes AddNameEntry use
// UTF8String instead. An empty text counts as printable.
bool IsPrintableString(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// `time` as an X.509 time (UTCTime up to 2049, GeneralizedTime after), from
// calendar fields, so that dates past 2038 work with a 32-bit time_t.
Error SetTime(X509* cert, bool not_before, std::chrono::sys_seconds time) {
  // Splits the moment into a calendar day and a time of day; for example, 45296 seconds past
  // midnight gives hours 12, minutes 34 and seconds 56.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(time - day);
  char text[32];
  // Always the four-digit-year form. ASN1_TIME_set_string_X509 stores it as UTCTime when the year
  // falls in 1950 to 2049, which gives the split described above.
  std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  ossl::Holder<ASN1_TIME, ASN1_TIME_free> asn1(ASN1_TIME_new());
  if (!asn1 || ASN1_TIME_set_string_X509(asn1.get(), text) != 1) {
    return ossl::LastError("x509: validity");
  }
  // The set1 calls copy the time, so the holder still frees `asn1` afterwards.
  const int set =
      not_before ? X509_set1_notBefore(cert, asn1.get()) : X509_set1_notAfter(cert, asn1.get());
  return set == 1 ? Error() : ossl::LastError("x509: validity");
}

// The same moment `years` calendar years later (29 February moves to 1 March).
std::chrono::sys_seconds AddYears(std::chrono::sys_seconds time, int years) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day ymd(day);
  // Keeps month and day; when the target year has no 29 February, `later` is not a valid date.
  const std::chrono::year_month_day later{ymd.year() + std::chrono::years(years), ymd.month(),
                                          ymd.day()};
  // Rebuilds the day as the first of the month plus day minus one, so 29 February becomes 1
  // February plus 28 days, which is 1 March.
  const std::chrono::sys_days later_day = std::chrono::sys_days(later.year() / later.month() / 1) +
                                          std::chrono::days(static_cast<unsigned>(later.day()) - 1);
  // Puts back the time of day, so the seconds match the starting moment.
  return later_day + (time - day);
}

// Writes the hash as the subject key identifier, and the same bytes as the keyId of the authority
// key identifier, since the certificate is its own issuer.
Error AddKeyIdentifiers(X509* cert, const std::array<std::uint8_t, 20>& ski) {
  ossl::Holder<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> id(ASN1_OCTET_STRING_new());
  if (!id || ASN1_OCTET_STRING_set(id.get(), ski.data(), static_cast<int>(ski.size())) != 1 ||
      X509_add1_ext_i2d(cert, NID_subject_key_identifier, id.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return ossl::LastError("x509: subject key identifier");
  }
  ossl::Holder<AUTHORITY_KEYID, AUTHORITY_KEYID_free> akid(AUTHORITY_KEYID_new());
  if (!akid) return ossl::LastError("x509: authority key identifier");
  // Ownership of the octet string passes to `akid`, whose free releases it. The first extension
  // was already encoded from it, so moving it is harmless.
  akid->keyid = id.release();
  if (X509_add1_ext_i2d(cert, NID_authority_key_identifier, akid.get(), 0, X509V3_ADD_DEFAULT) !=
      1) {
    return ossl::LastError("x509: authority key identifier");
  }
  return {};
}

}  // namespace

// The value goes in with its byte length, so it needs no terminating NUL. Location -1 appends the
// entry, and set 0 starts a new RDN for it.
Error AddNameEntry(X509_NAME* name, int nid, const std::string& value) {
  const int type = IsPrintableString(value) ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING;
  if (X509_NAME_add_entry_by_NID(name, nid, type,
                                 reinterpret_cast<const unsigned char*>(value.data()),
                                 static_cast<int>(value.size()), -1, 0) != 1) {
    return ossl::LastError("x509: subject");
  }
  return {};
}

// Brainpool names are checked first; anything else goes to the NIST lookup, and a failure there is
// answered with the same message.
Result<const bp::Curve*> CurveByName(std::string_view name) {
  if (name == "brainpoolP256r1") return &bp::P256r1();
  if (name == "brainpoolP384r1") return &bp::P384r1();
  if (name == "brainpoolP512r1") return &bp::P512r1();
  auto nist = NistCurveByName(name);
  if (!nist) return UnknownCurve(name);
  return nist;
}

Result<const bp::Curve*> NistCurveByName(std::string_view name) {
  if (name == "P224") return &bp::P224();
  if (name == "P256") return &bp::P256();
  if (name == "P384") return &bp::P384();
  if (name == "P521") return &bp::P521();
  return UnknownCurve(name);
}

Result<std::array<std::uint8_t, 20>> ComputeSKI(EVP_PKEY* key) {
  // Clears the queue so that LastError reports only a failure of this call.
  ossl::ClearErrors();
  X509_PUBKEY* spki = nullptr;
  // Allocates a fresh SubjectPublicKeyInfo into `spki`; the holder takes it over on the next line.
  if (X509_PUBKEY_set(&spki, key) != 1) {
    return ossl::LastError("x509: public key");
  }
  ossl::Holder<X509_PUBKEY, X509_PUBKEY_free> holder(spki);
  const unsigned char* bits = nullptr;
  int size = 0;
  // `bits` points into `spki`, so the hash must be computed before `holder` frees it at return.
  if (X509_PUBKEY_get0_param(nullptr, &bits, &size, nullptr, spki) != 1) {
    return ossl::LastError("x509: public key");
  }
  std::array<std::uint8_t, 20> ski{};
  SHA1(bits, static_cast<std::size_t>(size), ski.data());
  return ski;
}

Result<ossl::X509Ptr> BuildSelfSigned(EVP_PKEY* key,
                                      const config::CertificateCreateOptions& options,
                                      const std::string& alias,
                                      const std::array<std::uint8_t, 16>& serial,
                                      std::chrono::system_clock::time_point now) {
  ossl::ClearErrors();
  ossl::X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) {
    return ossl::LastError("x509");
  }
  // The 16 bytes are read as an unsigned big-endian number.
  ossl::BignumPtr serial_bn(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
  if (!serial_bn || !BN_to_ASN1_INTEGER(serial_bn.get(), X509_get_serialNumber(cert.get()))) {
    return ossl::LastError("x509: serial number");
  }

  ossl::X509NamePtr name(X509_NAME_new());
  if (!name) return ossl::LastError("x509: subject");
  // For example, alias "tls" with serial "ABC" gives "tls (ABC)"; an empty serial gives "tls ()".
  const std::string common_name = alias + " (" + options.SerialNumber + ")";
  // The entries are appended in the order C, O, OU, CN, which fixes the RDN order of the subject.
  for (auto [nid, value] : {std::pair{NID_countryName, &options.Country},
                            std::pair{NID_organizationName, &options.Organization},
                            std::pair{NID_organizationalUnitName, &options.OrganizationalUnit},
                            std::pair{NID_commonName, &common_name}}) {
    if (Error err = AddNameEntry(name.get(), nid, *value)) return err;
  }
  // The serialNumber attribute is added only for a non-empty serial; the configuration loader
  // fills an empty one from deviceid.value.
  if (!options.SerialNumber.empty()) {
    if (Error err = AddNameEntry(name.get(), NID_serialNumber, options.SerialNumber)) return err;
  }
  // One name object serves as both subject and issuer, which makes the certificate self-issued.
  if (X509_set_subject_name(cert.get(), name.get()) != 1 ||
      X509_set_issuer_name(cert.get(), name.get()) != 1) {
    return ossl::LastError("x509: subject");
  }

  // X.509 times carry whole seconds, so the fraction is dropped before both bounds are derived
  // from the same value.
  const auto from = std::chrono::floor<std::chrono::seconds>(now);
  if (Error err = SetTime(cert.get(), true, from)) return err;
  if (Error err = SetTime(cert.get(), false, AddYears(from, options.ValidYears))) return err;
  if (X509_set_pubkey(cert.get(), key) != 1) return ossl::LastError("x509: public key");

  // With no configuration and no context, the text value is parsed directly into the extension.
  ossl::X509ExtensionPtr constraints(
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:FALSE"));
  if (!constraints || X509_add_ext(cert.get(), constraints.get(), -1) != 1) {
    return ossl::LastError("x509: basic constraints");
  }
  auto ski = ComputeSKI(key);
  if (!ski) return ski.error();
  if (Error err = AddKeyIdentifiers(cert.get(), *ski)) return err;

  // Signing comes last, because the signature covers every field set above.
  if (Error err = bp::SignCertificate(cert.get(), key)) return err;

  // Read the encoded result back, as every other certificate is read.
  return bp::ParseCertificate(bp::CertificateDer(cert.get()));
}

}  // namespace orvane::services::certmanager
