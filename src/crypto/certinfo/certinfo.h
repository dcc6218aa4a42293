// Renders a parsed X.509 certificate as an indented multi-line English text
// for operators (the certificate-info REST operation and the TLS peer checks'
// logs). It is our own layout, not OpenSSL's X509_print: names are written
// C=DE,O=Example,CN=gateway, dates as "Mar 7 08:30:00 2027 UTC", keys and
// signatures as colon-separated hex blocks, and a fixed set of extensions is
// spelled out.
#pragma once

#include <openssl/x509.h>

#include <string>

#include "platform/error/error.h"

namespace orvane::crypto::certinfo {

// The text of `cert`, or an error (texts begin with "certinfo: ", except the
// DER reader's own message for a malformed subject key identifier); nothing
// partial is returned. Safe to call from several threads at once.
platform::error::Result<std::string> CertificateText(X509* cert);

}  // namespace orvane::crypto::certinfo
