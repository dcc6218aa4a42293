// Request URIs as profiles give their addresses (tcp://192.168.137.23:8007):
// an absolute URI with a scheme, or an absolute path. A fragment is not split
// off; it stays part of the path or query.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace orvane::control::models {

struct RequestUri {
  std::string Scheme;    // lower case; empty for an absolute path
  std::string Opaque;    // what follows "scheme:" when no "/" follows it
  std::string UserInfo;  // raw, before the last "@" of the authority
  std::string HostPort;  // the authority's host with its ":port", percent-decoded
  std::string Path;      // percent-decoded
  std::string RawQuery;  // after the first "?"

  // The host without port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The port text; empty when there is none.
  std::string Port() const;
};

// Reads `text` as a request URI; fails for relative references, control
// characters, bad percent escapes, bad host characters and non-numeric ports.
platform::error::Result<RequestUri> ParseRequestUri(std::string_view text);

}  // namespace orvane::control::models
