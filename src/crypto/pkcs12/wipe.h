// Clears key material (derived keys, private scalars, decrypted key bags)
// from memory when the scope that holds it ends, on every path.
#pragma once

#include <openssl/crypto.h>

#include "crypto/pkcs12/der.h"

namespace orvane::crypto::pkcs12 {

class WipeOnExit {
 public:
  explicit WipeOnExit(Bytes& bytes) : bytes_(bytes) {}
  ~WipeOnExit() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Bytes& bytes_;
};

}  // namespace orvane::crypto::pkcs12
