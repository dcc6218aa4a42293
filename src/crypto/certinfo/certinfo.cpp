/*
 * Renders one X509 certificate as an indented text report. The sections come in this order:
 * version, serial, signature algorithm, issuer, validity, subject and key, unique IDs, v3
 * extensions and finally the signature. Every helper appends to one output string, with
 * indentation built by Pad. Most helpers only write, but the subject key, the subject key
 * identifier and the Netscape comment can fail, and CertificateText then returns that error
 * instead of any text. After library calls that may fail on malformed input, the OpenSSL error
 * queue is cleared so those failures do not surface here or leak into later calls.
 */
#include "crypto/certinfo/certinfo.h"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "crypto/brainpool/curves.h"
#include "platform/ossl/ossl.h"

namespace orvane::crypto::certinfo {

namespace ossl = platform::ossl;
using platform::error::Error;
using platform::error::Result;

namespace {

using Bytes = std::vector<unsigned char>;

std::string Pad(int width) { return std::string(static_cast<std::size_t>(width), ' '); }

// Example: 0x0A gives "0a", or "0A" with upper; the three-byte buffer holds two digits and the
// terminator.
std::string Hex2(unsigned char byte, bool upper) {
  char text[3];
  std::snprintf(text, sizeof text, upper ? "%02X" : "%02x", byte);
  return text;
}

// Always the dotted numeric form (last argument 1), never a short name. OBJ_obj2txt returns the
// full length even when it truncates, so a length of 128 or more triggers a second call into an
// exact-size buffer. A negative result gives the empty string.
std::string Oid(const ASN1_OBJECT* object) {
  char text[128];
  const int size = OBJ_obj2txt(text, sizeof text, object, 1);
  if (size < 0) {
    return "";
  }
  if (static_cast<std::size_t>(size) < sizeof text) {
    return text;
  }
  std::string longer(static_cast<std::size_t>(size) + 1, '\0');
  OBJ_obj2txt(longer.data(), size + 1, object, 1);
  longer.resize(static_cast<std::size_t>(size));
  return longer;
}

// The magnitude only, big-endian, with no leading zero bytes; zero gives an empty vector and the
// sign is dropped.
Bytes ToBytes(const BIGNUM* bn) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return out;
}

// "%d (%#x)" of an arbitrary-precision integer: decimal, then lower-case hex
// with 0x, the sign in front of both.
std::string DecimalAndHex(const BIGNUM* bn) {
  // BN_bn2dec allocates its result; a failed conversion shows "?" as the decimal part.
  char* decimal = BN_bn2dec(bn);
  std::string text = decimal != nullptr ? decimal : "?";
  OPENSSL_free(decimal);
  std::string hex;
  for (unsigned char byte : ToBytes(bn)) {
    hex += Hex2(byte, false);
  }
  // Only the first byte can contribute a leading zero digit, and that digit is removed; the empty
  // hex of zero becomes "0". Examples: 10 gives "10 (0xa)", 0 gives "0 (0x0)", -255 gives "-255
  // (-0xff)".
  const auto first = hex.find_first_not_of('0');
  hex = first == std::string::npos ? "0" : hex.substr(first);
  return text + " (" + (BN_is_negative(bn) ? "-0x" : "0x") + hex + ")";
}

// Shows "?" when the INTEGER cannot be converted to a BIGNUM.
std::string DecimalAndHex(const ASN1_INTEGER* value) {
  ossl::BignumPtr bn(ASN1_INTEGER_to_BN(value, nullptr));
  return bn ? DecimalAndHex(bn.get()) : "?";
}

// "%d (%#x)" for a small number shown with a related one in hex; 0x always
// precedes the digits, also for zero (unlike C's %#x).
std::string NumberAndHex(long shown, long hex) {
  char text[64];
  // The hex operand is cast to unsigned long for %lx. Example: shown 3 and hex 2 give "3 (0x2)".
  std::snprintf(text, sizeof text, "%ld (0x%lx)", shown, static_cast<unsigned long>(hex));
  return text;
}

// Hex block of a big-endian number: 15 bytes per line, indented by 20.
void HexBlock(std::string& out, const Bytes& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Every 15th byte starts a new line, the first byte included, so the block always begins with
    // a line break after the caller's label. Example: 16 bytes give one line of 15 and one of 1,
    // with colons between all bytes but none after the last. Empty input writes nothing.
    if (i % 15 == 0) {
      out += "\n" + Pad(20);
    }
    out += Hex2(bytes[i], false);
    if (i + 1 < bytes.size()) {
      out += ':';
    }
  }
}

// Writes "name:" at indent 16, then the value's hex block on the lines below it.
void KeyComponent(std::string& out, const char* name, const BIGNUM* value) {
  out += Pad(16) + name + ":";
  HexBlock(out, ToBytes(value));
  out += "\n";
}

// Maps the algorithm OID to a short display name such as "ECDSA-SHA384"; both RSA-with-SHA1 OIDs
// share one name.
std::string SignatureAlgorithmName(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  int param_type = 0;
  const void* param = nullptr;
  X509_ALGOR_get0(&object, &param_type, &param, algorithm);
  switch (OBJ_obj2nid(object)) {
    case NID_md2WithRSAEncryption:
      return "MD2-RSA";
    case NID_md5WithRSAEncryption:
      return "MD5-RSA";
    case NID_sha1WithRSAEncryption:
    case NID_sha1WithRSA:
      return "SHA1-RSA";
    case NID_sha256WithRSAEncryption:
      return "SHA256-RSA";
    case NID_sha384WithRSAEncryption:
      return "SHA384-RSA";
    case NID_sha512WithRSAEncryption:
      return "SHA512-RSA";
    case NID_dsaWithSHA1:
      return "DSA-SHA1";
    case NID_dsa_with_SHA256:
      return "DSA-SHA256";
    case NID_ecdsa_with_SHA1:
      return "ECDSA-SHA1";
    case NID_ecdsa_with_SHA256:
      return "ECDSA-SHA256";
    case NID_ecdsa_with_SHA384:
      return "ECDSA-SHA384";
    case NID_ecdsa_with_SHA512:
      return "ECDSA-SHA512";
    case NID_ED25519:
      return "Ed25519";
    case NID_rsassaPss: {
      // The PSS parameters are decoded only when present and encoded as a SEQUENCE; otherwise, or
      // when decoding fails, pss stays null.
      RSA_PSS_PARAMS* pss = algorithm->parameter != nullptr && param_type == V_ASN1_SEQUENCE
                                ? static_cast<RSA_PSS_PARAMS*>(ASN1_TYPE_unpack_sequence(
                                      ASN1_ITEM_rptr(RSA_PSS_PARAMS), algorithm->parameter))
                                : nullptr;
      // Absent parameters or an absent hash mean SHA-1, which has no name here.
      const int hash = pss != nullptr && pss->hashAlgorithm != nullptr
                           ? OBJ_obj2nid(pss->hashAlgorithm->algorithm)
                           : NID_sha1;
      // Only the hash decides the name; the mask function and salt length are not consulted. A
      // failed decode leaves an error queued, which is cleared here.
      RSA_PSS_PARAMS_free(pss);
      ossl::ClearErrors();
      if (hash == NID_sha256) return "SHA256-RSAPSS";
      if (hash == NID_sha384) return "SHA384-RSAPSS";
      if (hash == NID_sha512) return "SHA512-RSAPSS";
      return "0";
    }
    default:
      // An algorithm outside the table is shown as its number, 0.
      return "0";
  }
}

std::string StringValue(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int size = ASN1_STRING_to_UTF8(&utf8, value);
  // ASN1_STRING_to_UTF8 converts from the string's own encoding and allocates the result, which is
  // freed once copied.
  if (size >= 0) {
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(size));
    OPENSSL_free(utf8);
    return text;
  }
  // Example: content bytes 01 AB give "#01ab".
  ossl::ClearErrors();
  // Not a string type: show the raw content bytes in hex, "#" first.
  std::string text = "#";
  const unsigned char* data = ASN1_STRING_get0_data(value);
  for (int i = 0; i < ASN1_STRING_length(value); ++i) {
    text += Hex2(data[i], false);
  }
  return text;
}

// "CN=value" for the known attribute types; an unknown type shows its OID
// in place of the value ("UnknownOID=2.5.4.17").
std::string NameItem(const X509_NAME_ENTRY* entry) {
  const ASN1_OBJECT* type = X509_NAME_ENTRY_get_object(entry);
  const char* label = nullptr;
  // Only these eight attribute types get a label; any other type shows its dotted OID and no
  // value.
  switch (OBJ_obj2nid(type)) {
    case NID_commonName:
      label = "CN";
      break;
    case NID_serialNumber:
      label = "SERIALNUMBER";
      break;
    case NID_countryName:
      label = "C";
      break;
    case NID_localityName:
      label = "L";
      break;
    case NID_stateOrProvinceName:
      label = "ST";
      break;
    case NID_organizationName:
      label = "O";
      break;
    case NID_organizationalUnitName:
      label = "OU";
      break;
    case NID_pkcs9_emailAddress:
      label = "emailAddress";
      break;
    default:
      return "UnknownOID=" + Oid(type);
  }
  return std::string(label) + "=" + StringValue(X509_NAME_ENTRY_get_data(entry));
}

// Entries are joined with a bare comma and no space, e.g. "C=XX,CN=host".
void PrintName(std::string& out, const X509_NAME* name) {
  const int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (i > 0) {
      out += ',';
    }
    out += NameItem(entry);
  }
  // An empty name writes nothing, not even the line end.
  if (count > 0) {
    out += "\n";
  }
}

const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The month name comes from kMonths, and % 12 keeps the index inside the table. The day is
// unpadded, the time fields are zero-padded and the full year is tm_year + 1900.
std::string Time(const ASN1_TIME* time) {
  struct tm tm {};
  // A null or unparsable time shows "?", and its queued error is dropped.
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
    ossl::ClearErrors();
    return "?";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s %d %02d:%02d:%02d %d UTC", kMonths[tm.tm_mon % 12],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return text;
}

// Null when `key` is null or lacks the parameter.
ossl::BignumPtr KeyNumber(const EVP_PKEY* key, const char* param) {
  BIGNUM* value = nullptr;
  // EVP_PKEY_get_bn_param allocates a new BIGNUM on success; ownership moves into the returned
  // pointer.
  if (key == nullptr || EVP_PKEY_get_bn_param(key, param, &value) != 1) {
    ossl::ClearErrors();
    return nullptr;
  }
  return ossl::BignumPtr(value);
}

// Example: ("an RSA public key", "RSA") gives "certinfo: Expected an RSA public key for type RSA".
Error WrongKeyForm(const char* form, const char* algorithm) {
  return Error::New(std::string("certinfo: Expected ") + form + " for type " + algorithm);
}

Error PrintSubjectInformation(std::string& out, X509* cert) {
  out += Pad(8) + "Subject: ";
  PrintName(out, X509_get_subject_name(cert));
  out += Pad(8) + "Subject Public Key Info:\n" + Pad(12) + "Public Key Algorithm: ";

  // The algorithm comes from the encoded key info itself, so it is known even when the key bits
  // cannot be decoded.
  ASN1_OBJECT* algorithm = nullptr;
  X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(cert));
  const int nid = OBJ_obj2nid(algorithm);
  // Only RSA, DSA and EC keys are printed; any other algorithm fails the whole text.
  if (nid != NID_rsaEncryption && nid != NID_dsa && nid != NID_X9_62_id_ecPublicKey) {
    return Error::New("certinfo: Unknown public key type");
  }
  // Null when the library could not decode the key bits.
  const EVP_PKEY* key = X509_get0_pubkey(cert);
  // The decode failure behind a null key is dropped from the queue; the branch below reports it
  // with its own message.
  ossl::ClearErrors();
  // A null key has type EVP_PKEY_NONE and so fails the type check of whichever branch follows.
  const int type = key != nullptr ? EVP_PKEY_get_base_id(key) : EVP_PKEY_NONE;

  if (nid == NID_rsaEncryption) {
    auto modulus = KeyNumber(key, OSSL_PKEY_PARAM_RSA_N);
    auto exponent = KeyNumber(key, OSSL_PKEY_PARAM_RSA_E);
    // The OID, the decoded type and both numbers must all agree; otherwise the RSA form error is
    // returned.
    if (type != EVP_PKEY_RSA || !modulus || !exponent) {
      return WrongKeyForm("an RSA public key", "RSA");
    }
    // The size is the bit length of the modulus, e.g. 2048.
    out += "RSA\n" + Pad(16) + "Public-Key: (" + std::to_string(BN_num_bits(modulus.get())) +
           " bit)\n" + Pad(16) + "Modulus:";
    HexBlock(out, ToBytes(modulus.get()));
    out += "\n" + Pad(16) + "Exponent: " + DecimalAndHex(exponent.get()) + "\n";
    return {};
  }
  if (nid == NID_dsa) {
    // The DSA parameters are read by name in the printed order; params and names are parallel
    // arrays.
    const char* params[] = {OSSL_PKEY_PARAM_PUB_KEY, OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q,
                            OSSL_PKEY_PARAM_FFC_G};
    const char* names[] = {"pub", "P", "Q", "G"};
    ossl::BignumPtr values[4];
    for (int i = 0; i < 4; ++i) {
      values[i] = KeyNumber(key, params[i]);
      // The first missing parameter ends the loop with the error; at that point nothing
      // DSA-specific has been written.
      if (type != EVP_PKEY_DSA || !values[i]) {
        return WrongKeyForm("a DSA public key", "DSA");
      }
    }
    out += "DSA\n";
    for (int i = 0; i < 4; ++i) {
      KeyComponent(out, names[i], values[i].get());
    }
    return {};
  }
  // Reached only for the EC OID. CurveOfKey accepts only the ten known curves, so a key on any
  // other curve, or one that did not decode, gets the ECDSA form error.
  const brainpool::Curve* curve = brainpool::CurveOfKey(key);
  auto x = KeyNumber(key, OSSL_PKEY_PARAM_EC_PUB_X);
  auto y = KeyNumber(key, OSSL_PKEY_PARAM_EC_PUB_Y);
  if (curve == nullptr || !x || !y) {
    return WrongKeyForm("an ECDSA public key on a supported curve", "ECDSA");
  }
  // The bit size is the curve's, not the length of the coordinates; the curve name follows the
  // coordinates.
  out += "ECDSA\n" + Pad(16) + "Public-Key: (" + std::to_string(curve->BitSize()) + " bit)\n";
  KeyComponent(out, "X", x.get());
  KeyComponent(out, "Y", y.get());
  out += Pad(16) + "Curve: " + curve->Name() + "\n";
  return {};
}

// A BIT STRING's bytes right-aligned: the unused bits move to the front.
Bytes RightAligned(const ASN1_BIT_STRING* bits) {
  const unsigned char* data = ASN1_STRING_get0_data(bits);
  Bytes bytes(data, data + ASN1_STRING_length(bits));
  // The count of unused bits sits in the low three bits of flags, and only when
  // ASN1_STRING_FLAG_BITS_LEFT is set.
  const int unused =
      (bits->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0 ? static_cast<int>(bits->flags & 0x07) : 0;
  if (unused == 0 || bytes.empty()) {
    return bytes;
  }
  Bytes aligned(bytes.size());
  // Each output byte takes the low bits of the previous input byte and the high bits of the
  // current one. Example: bytes AB C0 with 4 unused bits give 0A BC, the value 0xABC.
  aligned[0] = static_cast<unsigned char>(bytes[0] >> unused);
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    aligned[i] = static_cast<unsigned char>((bytes[i - 1] << (8 - unused)) | (bytes[i] >> unused));
  }
  return aligned;
}

// Writes the ID as colon-separated lower-case hex on one line; an absent or empty ID writes
// nothing.
void PrintUniqueId(std::string& out, const char* label, const ASN1_BIT_STRING* id) {
  if (id == nullptr) {
    return;
  }
  const Bytes bytes = RightAligned(id);
  if (bytes.empty()) {
    return;
  }
  out += Pad(8) + label + ": " + Hex2(bytes[0], false);
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    out += ":" + Hex2(bytes[i], false);
  }
  out += "\n";
}

// Writes the title at indent 12, with " critical" appended when the extension is marked critical.
void Header(std::string& out, const char* title, X509_EXTENSION* ext) {
  out += Pad(12) + title + (X509_EXTENSION_get_critical(ext) ? " critical\n" : "\n");
}

// Writes `items` as "<indent><first-prefix>a, <prefix>b" and a line end;
// nothing at all for an empty list.
void List(std::string& out, const std::vector<std::string>& items, const std::string& first,
          const std::string& next, bool end_line = true) {
  if (items.empty()) {
    return;
  }
  out += first + items[0];
  for (std::size_t i = 1; i < items.size(); ++i) {
    out += next + items[i];
  }
  if (end_line) {
    out += "\n";
  }
}

template <class T>
T* DecodeExtension(X509_EXTENSION* ext) {
  // X509V3_EXT_d2i returns null for an extension it cannot decode. The error is cleared, and every
  // caller treats null as an empty value while still printing its header.
  T* value = static_cast<T*>(X509V3_EXT_d2i(ext));
  ossl::ClearErrors();
  return value;
}

void FreeGeneralNames(GENERAL_NAMES* names) { GENERAL_NAMES_free(names); }
void FreeDistPoints(CRL_DIST_POINTS* points) { CRL_DIST_POINTS_free(points); }
void FreePolicies(CERTIFICATEPOLICIES* policies) { CERTIFICATEPOLICIES_free(policies); }
void FreeEku(EXTENDED_KEY_USAGE* eku) { EXTENDED_KEY_USAGE_free(eku); }
void FreeAia(AUTHORITY_INFO_ACCESS* aia) { AUTHORITY_INFO_ACCESS_free(aia); }

// The raw content bytes, with no conversion; the length comes from the ASN.1 string, so embedded
// zero bytes are kept.
std::string GeneralString(const ASN1_STRING* value) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
}

std::string IpText(const ASN1_OCTET_STRING* ip) {
  const unsigned char* data = ASN1_STRING_get0_data(ip);
  const int size = ASN1_STRING_length(ip);
  char text[INET6_ADDRSTRLEN];
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (size == 4 || (size == 16 && std::equal(kMapped, kMapped + 12, data))) {
    inet_ntop(AF_INET, data + size - 4, text, sizeof text);
    return text;
  }
  if (size == 16) {
    inet_ntop(AF_INET6, data, text, sizeof text);
    return text;
  }
  // Any other length is shown as "?" followed by its bytes in hex.
  std::string odd = "?";
  for (int i = 0; i < size; ++i) {
    odd += Hex2(data[i], false);
  }
  return odd;
}

// Names are grouped by type, regardless of their order in the certificate: all DNS names first,
// then e-mail, then IP. Other name types are not shown.
void PrintSubjectAltNames(std::string& out, X509_EXTENSION* ext) {
  Header(out, "X509v3 Subject Alternative Name:", ext);
  ossl::Holder<GENERAL_NAMES, FreeGeneralNames> names(DecodeExtension<GENERAL_NAMES>(ext));
  std::vector<std::string> dns, email, ip;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_DNS) dns.push_back(GeneralString(name->d.dNSName));
    if (name->type == GEN_EMAIL) email.push_back(GeneralString(name->d.rfc822Name));
    if (name->type == GEN_IPADD) ip.push_back(IpText(name->d.iPAddress));
  }
  // Each non-empty group is one line, e.g. "DNS:a, DNS:b".
  List(out, dns, Pad(16) + "DNS:", ", DNS:");
  List(out, email, Pad(16) + "email:", ", email:");
  List(out, ip, Pad(16) + "IP Address:", ", IP Address:");
}

Error PrintSubjKeyId(std::string& out, X509_EXTENSION* ext) {
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
  const unsigned char* der = ASN1_STRING_get0_data(value);
  // The queue is cleared first, so that TakeErrorText below reports only this decode's failure.
  ossl::ClearErrors();
  // Only the first element counts; bytes after it are ignored.
  ossl::Holder<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> id(
      d2i_ASN1_OCTET_STRING(nullptr, &der, ASN1_STRING_length(value)));
  // Unlike most extensions, an undecodable key identifier fails the whole text, with the library's
  // error text after "asn1: ".
  if (!id) {
    return Error::New("asn1: " + ossl::TakeErrorText());
  }
  Header(out, "X509v3 Subject Key Identifier:", ext);
  const unsigned char* bytes = ASN1_STRING_get0_data(id.get());
  for (int i = 0; i < ASN1_STRING_length(id.get()); ++i) {
    // Upper-case hex, colon-separated, with the first byte at indent 16; an empty identifier
    // leaves only the header followed by an empty line.
    out += (i == 0 ? Pad(16) : std::string(":")) + Hex2(bytes[i], true);
  }
  out += "\n";
  return {};
}

void PrintKeyUsage(std::string& out, X509_EXTENSION* ext) {
  static const char* kNames[] = {"Digital Signature", "Content Commitment", "Key Encipherment",
                                 "Data Encipherment", "Key Agreement",      "Certificate Sign",
                                 "CRL Sign",          "Encipher Only",      "Decipher Only"};
  Header(out, "X509v3 Key Usage:", ext);
  ossl::Holder<ASN1_BIT_STRING, ASN1_BIT_STRING_free> bits(DecodeExtension<ASN1_BIT_STRING>(ext));
  std::vector<std::string> set;
  // Bits 0 to 8 map to kNames in order; an undecodable value sets none.
  for (int bit = 0; bits && bit < 9; ++bit) {
    if (ASN1_BIT_STRING_get_bit(bits.get(), bit) == 1) set.push_back(kNames[bit]);
  }
  // When no bit is set, or no value was decoded, the line reads "None".
  if (set.empty()) {
    out += Pad(16) + "None\n";
    return;
  }
  List(out, set, Pad(16), ", ");
}

void PrintBasicConstraints(std::string& out, X509_EXTENSION* ext) {
  ossl::Holder<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free> constraints(
      DecodeExtension<BASIC_CONSTRAINTS>(ext));
  if (!constraints) {
    return;  // not valid: the whole extension stays out of the text
  }
  Header(out, "X509v3 Basic Constraints:", ext);
  out += Pad(16) + (constraints->ca ? "CA:TRUE" : "CA:FALSE");
  // An absent path length is -1, and any negative value prints no pathlen. Example: a CA with
  // pathlen 0 gives "CA:TRUE, pathlen:0".
  const long path_length =
      constraints->pathlen != nullptr ? ASN1_INTEGER_get(constraints->pathlen) : -1;
  if (path_length >= 0) {
    out += ", pathlen:" + std::to_string(path_length);
  }
  out += "\n";
}

void PrintNameConstraints(std::string& out, X509_EXTENSION* ext) {
  Header(out, "X509v3 Name Constraints:", ext);
  ossl::Holder<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free> constraints(
      DecodeExtension<NAME_CONSTRAINTS>(ext));
  std::vector<std::string> permitted;
  // Only permitted DNS subtrees are listed; excluded subtrees and other name types are not shown.
  // Non-empty output is "Permitted:" on one line and the names at indent 18 on the next.
  for (int i = 0; constraints && i < sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees); ++i) {
    const GENERAL_SUBTREE* subtree = sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, i);
    if (subtree->base->type == GEN_DNS)
      permitted.push_back(GeneralString(subtree->base->d.dNSName));
  }
  List(out, permitted, Pad(16) + "Permitted:\n" + Pad(18), ", ");
}

void PrintCrlDistributionPoints(std::string& out, X509_EXTENSION* ext) {
  Header(out, "X509v3 CRL Distribution Points:", ext);
  ossl::Holder<CRL_DIST_POINTS, FreeDistPoints> points(DecodeExtension<CRL_DIST_POINTS>(ext));
  std::vector<std::string> uris;
  for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
    // Only distribution points given as a full name (type 0) are read, and relative names are
    // skipped; of the full names, only URIs are kept.
    if (point->distpoint == nullptr || point->distpoint->type != 0) continue;
    GENERAL_NAMES* full = point->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(full); ++j) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(full, j);
      if (name->type == GEN_URI) uris.push_back(GeneralString(name->d.uniformResourceIdentifier));
    }
  }
  // The URIs are preceded by a blank line and followed by two line ends; with no URI, only the
  // header is written.
  if (!uris.empty()) {
    List(out, uris, "\n" + Pad(16) + "Full Name:\n" + Pad(18) + "URI:", ", URI:", false);
    out += "\n\n";
  }
}

void PrintPolicies(std::string& out, X509_EXTENSION* ext) {
  Header(out, "X509v3 Certificate Policies:", ext);
  ossl::Holder<CERTIFICATEPOLICIES, FreePolicies> policies(
      DecodeExtension<CERTIFICATEPOLICIES>(ext));
  // One line per policy OID; qualifiers are not shown.
  for (int i = 0; policies && i < sk_POLICYINFO_num(policies.get()); ++i) {
    out += Pad(16) + "Policy: " + Oid(sk_POLICYINFO_value(policies.get(), i)->policyid) + "\n";
  }
}

void PrintAuthorityKeyId(std::string& out, X509_EXTENSION* ext) {
  Header(out, "X509v3 Authority Key Identifier:", ext);
  ossl::Holder<AUTHORITY_KEYID, AUTHORITY_KEYID_free> akid(DecodeExtension<AUTHORITY_KEYID>(ext));
  // "keyid" is always written, and the identifier bytes follow as ":"-prefixed upper-case hex; the
  // issuer and serial parts are not shown.
  out += Pad(16) + "keyid";
  if (akid && akid->keyid != nullptr) {
    const unsigned char* bytes = ASN1_STRING_get0_data(akid->keyid);
    for (int i = 0; i < ASN1_STRING_length(akid->keyid); ++i) {
      out += ":" + Hex2(bytes[i], true);
    }
  }
  out += "\n";
}

void PrintExtendedKeyUsage(std::string& out, X509_EXTENSION* ext) {
  Header(out, "X509v3 Extended Key Usage:", ext);
  ossl::Holder<EXTENDED_KEY_USAGE, FreeEku> usages(DecodeExtension<EXTENDED_KEY_USAGE>(ext));
  std::vector<std::string> names;
  for (int i = 0; usages && i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
    const std::string oid = Oid(sk_ASN1_OBJECT_value(usages.get(), i));
    // Usages are matched by dotted text and kept in the certificate's order. An OID not in the
    // table is left out, and the last four entries are shown as "UNKNOWN".
    static const std::pair<const char*, const char*> kNames[] = {
        {"2.5.29.37.0", "Any Usage"},
        {"1.3.6.1.5.5.7.3.1", "TLS Web Server Authentication"},
        {"1.3.6.1.5.5.7.3.2", "TLS Web Client Authentication"},
        {"1.3.6.1.5.5.7.3.3", "Code Signing"},
        {"1.3.6.1.5.5.7.3.4", "E-mail Protection"},
        {"1.3.6.1.5.5.7.3.5", "IPSec End System"},
        {"1.3.6.1.5.5.7.3.6", "IPSec Tunnel"},
        {"1.3.6.1.5.5.7.3.7", "IPSec User"},
        {"1.3.6.1.5.5.7.3.8", "Time Stamping"},
        {"1.3.6.1.5.5.7.3.9", "OCSP Signing"},
        {"1.3.6.1.4.1.311.10.3.3", "UNKNOWN"},
        {"2.16.840.1.113730.4.1", "UNKNOWN"},
        {"1.3.6.1.4.1.311.2.1.22", "UNKNOWN"},
        {"1.3.6.1.4.1.311.61.1.1", "UNKNOWN"},
    };
    for (const auto& [known, name] : kNames) {
      if (oid == known) names.push_back(name);
    }
  }
  List(out, names, Pad(16), ", ");
}

void PrintAuthorityInfoAccess(std::string& out, X509_EXTENSION* ext) {
  Header(out, "Authority Information Access:", ext);
  ossl::Holder<AUTHORITY_INFO_ACCESS, FreeAia> access(DecodeExtension<AUTHORITY_INFO_ACCESS>(ext));
  std::vector<std::string> ocsp, issuers;
  for (int i = 0; access && i < sk_ACCESS_DESCRIPTION_num(access.get()); ++i) {
    const ACCESS_DESCRIPTION* entry = sk_ACCESS_DESCRIPTION_value(access.get(), i);
    // Only URI locations are kept. OCSP URIs are listed before CA issuer URIs, separated by
    // ",URI:" without a space, and a blank line always ends the block.
    if (entry->location->type != GEN_URI) continue;
    const std::string uri = GeneralString(entry->location->d.uniformResourceIdentifier);
    const int method = OBJ_obj2nid(entry->method);
    if (method == NID_ad_OCSP) ocsp.push_back(uri);
    if (method == NID_ad_ca_issuers) issuers.push_back(uri);
  }
  List(out, ocsp, Pad(16) + "OCSP - URI:", ",URI:");
  List(out, issuers, Pad(16) + "CA Issuers - URI:", ",URI:");
  out += "\n";
}

Error PrintNetscapeComment(std::string& out, X509_EXTENSION* ext, const std::string& oid) {
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
  const unsigned char* der = ASN1_STRING_get0_data(value);
  const unsigned char* end = der + ASN1_STRING_length(value);
  // d2i_ASN1_TYPE advances der past the element it decoded, which the end check below relies on.
  ossl::Holder<ASN1_TYPE, ASN1_TYPE_free> text(d2i_ASN1_TYPE(nullptr, &der, end - der));
  ossl::ClearErrors();
  const int type = text ? ASN1_TYPE_get(text.get()) : -1;
  const bool is_text = type == V_ASN1_UTF8STRING || type == V_ASN1_PRINTABLESTRING ||
                       type == V_ASN1_IA5STRING || type == V_ASN1_T61STRING ||
                       type == V_ASN1_NUMERICSTRING || type == V_ASN1_BMPSTRING;
  // The value must be exactly one string-typed element. Another type, a failed decode or bytes
  // after the element fail the whole text, naming the extension's OID.
  if (!is_text || der != end) {
    return Error::New("certinfo: Error parsing OID " + oid);
  }
  out += Pad(12) + (X509_EXTENSION_get_critical(ext) ? "Netscape Comment: critical\n"
                                                     : "Netscape Comment:\n");
  out += Pad(16) + StringValue(text->value.asn1_string) + "\n";
  return {};
}

Error PrintExtension(std::string& out, X509_EXTENSION* ext) {
  const std::string oid = Oid(X509_EXTENSION_get_object(ext));
  constexpr std::string_view kPrefix = "2.5.29.";
  // Without the prefix, substr at the string's end yields an empty view.
  const std::string_view rest =
      std::string_view(oid).substr(oid.starts_with(kPrefix) ? kPrefix.size() : oid.size());
  if (oid.starts_with(kPrefix) && !rest.empty() && rest.find('.') == std::string_view::npos) {
    // The arc is compared as text: a certificate may carry one too large for
    // any integer type, and the dotted form has no leading zeros.
    if (rest == "14") return PrintSubjKeyId(out, ext);
    if (rest == "15") {
      PrintKeyUsage(out, ext);
    } else if (rest == "17") {
      PrintSubjectAltNames(out, ext);
    } else if (rest == "19") {
      PrintBasicConstraints(out, ext);
    } else if (rest == "30") {
      PrintNameConstraints(out, ext);
    } else if (rest == "31") {
      PrintCrlDistributionPoints(out, ext);
    } else if (rest == "32") {
      PrintPolicies(out, ext);
    } else if (rest == "35") {
      PrintAuthorityKeyId(out, ext);
    } else if (rest == "37") {
      PrintExtendedKeyUsage(out, ext);
    } else {
      out += "Unknown extension " + oid + "\n";
    }
    return {};
  }
  // The last two known extensions lie outside 2.5.29 and are compared by their full dotted OID.
  if (oid == "1.3.6.1.5.5.7.1.1") {
    PrintAuthorityInfoAccess(out, ext);
    return {};
  }
  if (oid == "2.16.840.1.113730.1.13") {
    return PrintNetscapeComment(out, ext, oid);
  }
  out += Pad(12) + "Unknown extension " + oid + "\n";
  return {};
}

// Writes the outer signature algorithm, then the signature bytes in lower-case hex, 18 per line at
// indent 9; a null signature writes the name alone.
void PrintSignature(std::string& out, X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(&signature, &algorithm, cert);
  out += Pad(4) + "Signature Algorithm: " + SignatureAlgorithmName(algorithm);
  const unsigned char* bytes = signature != nullptr ? ASN1_STRING_get0_data(signature) : nullptr;
  const int size = signature != nullptr ? ASN1_STRING_length(signature) : 0;
  for (int i = 0; i < size; ++i) {
    if (i % 18 == 0) {
      out += "\n" + Pad(9);
    }
    out += Hex2(bytes[i], false);
    if (i + 1 < size) {
      out += ':';
    }
  }
  out += "\n";
}

}  // namespace

Result<std::string> CertificateText(X509* cert) {
  std::string out;
  out.reserve(4096);
  out += "Certificate:\n";
  out += Pad(4) + "Data:\n";

  // X509_get_version is zero-based, so the report shows it one-based with the raw value in hex:
  // raw 2 gives "3 (0x2)", and any shown version of 1 or less gets 0x0.
  const long version = X509_get_version(cert) + 1;
  out += Pad(8) + "Version: " + NumberAndHex(version, version > 1 ? version - 1 : 0) + "\n";
  out += Pad(8) + "Serial Number: " + DecimalAndHex(X509_get0_serialNumber(cert)) + "\n";
  out +=
      Pad(4) + "Signature Algorithm: " + SignatureAlgorithmName(X509_get0_tbs_sigalg(cert)) + "\n";
  out += Pad(8) + "Issuer: ";
  PrintName(out, X509_get_issuer_name(cert));
  out += Pad(8) + "Validity\n";
  out += Pad(12) + "Not Before: " + Time(X509_get0_notBefore(cert)) + "\n";
  out += Pad(12) + "Not After : " + Time(X509_get0_notAfter(cert)) + "\n";

  // A key the report cannot show ends the call here, discarding what was written so far.
  if (Error err = PrintSubjectInformation(out, cert)) {
    return err;
  }

  const ASN1_BIT_STRING* issuer_id = nullptr;
  const ASN1_BIT_STRING* subject_id = nullptr;
  X509_get0_uids(cert, &issuer_id, &subject_id);
  PrintUniqueId(out, "Issuer Unique ID", issuer_id);
  PrintUniqueId(out, "Subject Unique ID", subject_id);

  const int extensions = X509_get_ext_count(cert);
  // Extensions are listed only for a version 3 certificate; an error from any one of them discards
  // the report.
  if (version == 3 && extensions > 0) {
    out += Pad(8) + "X509v3 extensions:\n";
    for (int i = 0; i < extensions; ++i) {
      if (Error err = PrintExtension(out, X509_get_ext(cert, i))) {
        return err;
      }
    }
    out += "\n";
  }

  // The signature comes last, after the blank line that closes the extensions.
  PrintSignature(out, cert);
  return out;
}

}  // namespace orvane::crypto::certinfo
