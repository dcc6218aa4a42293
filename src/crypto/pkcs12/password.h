// The key store password as PKCS#12 feeds it to its key derivation: a
// big-endian UCS-2 string with a terminating zero character.
#pragma once

#include <string_view>

#include "crypto/pkcs12/der.h"
#include "platform/error/error.h"

namespace orvane::crypto::pkcs12 {

// Encodes UTF-8 `password`; each byte that is not part of a valid UTF-8
// sequence stands for U+FFFD. Characters above U+FFFF cannot be encoded and
// fail the call. The empty password gives the two bytes 00 00.
platform::error::Result<Bytes> BmpPassword(std::string_view password);

}  // namespace orvane::crypto::pkcs12
