/*
 * Turns UTF-8 text into the big-endian UCS-2 form with a zero terminator that the PKCS#12 KDF
 * expects. DecodeOne takes one character at a time. Each malformed byte becomes U+FFFD and moves
 * on by exactly one byte, so the loop in BmpPassword always ends. Any character above U+FFFF fails
 * the whole call.
 */
#include "crypto/pkcs12/password.h"

namespace orvane::crypto::pkcs12 {

using platform::error::Error;
using platform::error::Result;

namespace {

constexpr char32_t kReplacement = 0xfffd;

bool IsContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

struct Decoded {
  char32_t code_point;
  std::size_t size;
};

// Decodes the character at the start of `text` (not empty). An invalid
// sequence yields U+FFFD and consumes one byte, so decoding always advances.
Decoded DecodeOne(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t size = 0;
  // Bounds of the second byte exclude overlong forms, surrogates and values
  // above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  // Leads C0 and C1 could only start overlong two-byte forms, so the range begins at C2.
  if (lead >= 0xc2 && lead <= 0xdf) {
    size = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    size = 3;
    // E0 needs a second byte of at least A0 to exclude overlong forms; ED stops at 9F to exclude
    // the surrogates D800 to DFFF.
    low = lead == 0xe0 ? 0xa0 : 0x80;
    high = lead == 0xed ? 0x9f : 0xbf;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    size = 4;
    // F0 needs at least 90 to exclude overlong forms; F4 stops at 8F so the value stays at or
    // below 10FFFF.
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;
  } else {
    return {kReplacement, 1};
  }
  // A truncated sequence replaces only its lead byte; its remaining bytes are continuation bytes
  // and each becomes U+FFFD on later calls.
  if (text.size() < size || byte(1) < low || byte(1) > high) {
    return {kReplacement, 1};
  }
  // The lead keeps its low 7 - size bits (masks 1F, 0F, 07). Example: C3 A9 gives (03 << 6) | 29 =
  // E9, that is U+00E9.
  char32_t code_point = lead & (0xff >> (size + 1));
  for (std::size_t i = 1; i < size; ++i) {
    if (!IsContinuation(byte(i))) {
      return {kReplacement, 1};
    }
    code_point = (code_point << 6) | (byte(i) & 0x3f);
  }
  return {code_point, size};
}

}  // namespace

Result<Bytes> BmpPassword(std::string_view password) {
  Bytes encoded;
  // Each input byte yields at most one character of two bytes, plus the two terminator bytes.
  encoded.reserve(2 * password.size() + 2);
  while (!password.empty()) {
    const Decoded decoded = DecodeOne(password);
    if (decoded.code_point > 0xffff) {
      return Error::New("pkcs12: string contains characters that cannot be encoded in UCS-2");
    }
    encoded.push_back(static_cast<std::uint8_t>(decoded.code_point >> 8));
    encoded.push_back(static_cast<std::uint8_t>(decoded.code_point & 0xff));
    password.remove_prefix(decoded.size);
  }
  // Even the empty password gets the terminator, giving 00 00.
  encoded.push_back(0);
  encoded.push_back(0);
  return encoded;
}

}  // namespace orvane::crypto::pkcs12
