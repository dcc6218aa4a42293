/*
 * Holds the codec's two sentinel errors as function-local statics, built once on first use, and
 * builds new errors that wrap a sentinel or another cause so that Error::Is() still matches it.
 */
#include "crypto/pkcs12/errors.h"

#include <string>

namespace orvane::crypto::pkcs12 {

using platform::error::Error;

const Error& ErrNotImplemented() {
  static const Error not_implemented = Error::New("pkcs12: not implemented");
  return not_implemented;
}

const Error& ErrIncorrectPassword() {
  static const Error incorrect = Error::New("pkcs12: decryption password incorrect");
  return incorrect;
}

// The text is the prefixed message alone, while the sentinel rides along as the wrapped cause.
Error NotImplemented(std::string_view message) {
  return Error::Wrap("pkcs12: " + std::string(message), ErrNotImplemented());
}

Error Prefixed(std::string_view prefix, const Error& cause) {
  return Error::Wrap(std::string(prefix) + cause.Text(), cause);
}

}  // namespace orvane::crypto::pkcs12
