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

Error NotImplemented(std::string_view message) {
  return Error::Wrap("pkcs12: " + std::string(message), ErrNotImplemented());
}

}  // namespace orvane::crypto::pkcs12
