// Errors of the key store codec that callers may test for with Error::Is().
#pragma once

#include <string_view>

#include "platform/error/error.h"

namespace orvane::crypto::pkcs12 {

// Matches every error about a feature of PKCS#12 that the codec does not
// implement (other PFX versions, other algorithms, public-key protection...).
const platform::error::Error& ErrNotImplemented();

// The MAC does not match: the file was written with another password (or was
// altered).
const platform::error::Error& ErrIncorrectPassword();

// A new error "pkcs12: <message>" that matches ErrNotImplemented().
platform::error::Error NotImplemented(std::string_view message);

// `cause` told with the step that failed: "<prefix><cause's text>", matching
// `cause` too.
platform::error::Error Prefixed(std::string_view prefix, const platform::error::Error& cause);

}  // namespace orvane::crypto::pkcs12
