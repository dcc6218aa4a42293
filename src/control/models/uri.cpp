/*
 * Parses a request URI into scheme, opaque part, user info, host with port, path and raw query,
 * working from left to right. ParseRequestUri strips the scheme and query, then hands any
 * authority after "//" to ParseAuthority. ParseAuthority checks the user info and passes the rest
 * to ParseHost. Hostname and Port split the stored HostPort again on each call with SplitHostPort.
 * ParseRequestUri wraps every error with the full input text.
 */
#include "control/models/uri.h"

#include <algorithm>

#include "platform/text/control_characters.h"

namespace orvane::control::models {

namespace {

using platform::error::Error;

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }

// Returns -1 for a non-hex character, which Unescape tests for.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ASCII characters a host may hold besides letters and digits: the
// sub-delimiters, ":" and brackets for the port and IPv6 literals, and the
// unreserved marks.
bool IsHostChar(char c) {
  // Bytes of 0x80 and above are not tested here; Unescape lets them through in a host.
  return IsAlnum(c) || std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(c) != std::string_view::npos;
}

// This set admits "%" and "@" unescaped. ParseAuthority has already split at the last "@", so an
// earlier "@" stays in the user info.
bool IsUserInfoChar(char c) {
  return IsAlnum(c) || std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
}

// "" or ":" followed by decimal digits only.
bool IsOptionalPort(std::string_view colon_port) {
  // A lone ":" passes because all_of over no digits is true. This is how SplitHostPort yields an
  // empty port for a trailing colon.
  if (colon_port.empty()) return true;
  if (colon_port[0] != ':') return false;
  return std::all_of(colon_port.begin() + 1, colon_port.end(), IsDigit);
}

// Percent-decodes `text`. In a host, ASCII may not be escaped (except "%25",
// the IPv6 zone separator) and only host characters may appear unescaped.
Error Unescape(std::string_view text, bool host, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // The escape needs two more characters. "%4" at the end fails, and the error shows whatever
      // is left of the escape.
      if (i + 2 >= text.size()) {
        return Error::New("invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"");
      }
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) {
        return Error::New("invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"");
      }
      // high < 8 means the escaped byte is ASCII, so in a host "%41" fails while "%25" and "%C3"
      // pass.
      if (host && high < 8 && text.substr(i, 3) != "%25") {
        return Error::New("invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"");
      }
      out += static_cast<char>(high * 16 + low);
      i += 2;
      continue;
    }
    // Non-ASCII bytes pass unchecked, so UTF-8 host names are kept as they are.
    if (host && static_cast<unsigned char>(c) < 0x80 && !IsHostChar(c)) {
      return Error::New("invalid character \"" + std::string(1, c) + "\" in host name");
    }
    out += c;
  }
  return {};
}

Error ParseHost(std::string_view host, std::string& out) {
  // For a bracketed IPv6 literal, only the text after the last "]" is checked as a port, so colons
  // inside the brackets are not taken for one.
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error::New("missing ']' in host");
    const std::string_view colon_port = host.substr(close + 1);
    if (!IsOptionalPort(colon_port)) {
      return Error::New("invalid port \"" + std::string(colon_port) + "\" after host");
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!IsOptionalPort(colon_port)) {
      return Error::New("invalid port \"" + std::string(colon_port) + "\" after host");
    }
  }
  // The whole host, port included, is unescaped into out, so HostPort still holds the port.
  return Unescape(host, true, out);
}

Error ParseAuthority(std::string_view authority, RequestUri& uri) {
  // The last "@" ends the user info, so "a@b@host" gives user info "a@b" and host "host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    if (!std::all_of(user.begin(), user.end(), IsUserInfoChar)) {
      return Error::New("net/url: invalid userinfo");
    }
    std::string decoded;
    // The decoded text only checks the escapes. UserInfo keeps the raw, still-escaped text.
    if (Error error = Unescape(user, false, decoded)) return error;
    uri.UserInfo = std::string(user);
    authority = authority.substr(at + 1);
  }
  return ParseHost(authority, uri.HostPort);
}

// Splits the port off a host; a trailing ":" leaves an empty port.
void SplitHostPort(std::string_view host_port, std::string_view& host, std::string_view& port) {
  host = host_port;
  port = {};
  const size_t colon = host.rfind(':');
  // The colon must be followed only by digits. In "[::1]" the last colon precedes "1]", so no port
  // is split off, and the brackets are then stripped to give "::1". "[::1]:443" gives host "::1"
  // and port "443".
  if (colon != std::string_view::npos && IsOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
}

}  // namespace

std::string RequestUri::Hostname() const {
  std::string_view host, port;
  SplitHostPort(HostPort, host, port);
  return std::string(host);
}

// Returns digits only, or an empty text when there is no port or only a trailing colon.
std::string RequestUri::Port() const {
  std::string_view host, port;
  SplitHostPort(HostPort, host, port);
  return std::string(port);
}

platform::error::Result<RequestUri> ParseRequestUri(std::string_view text) {
  const auto fail = [&](const Error& cause) {
    return Error::Wrap("parse \"" + std::string(text) + "\": " + cause.Text(), cause);
  };
  // Control characters are rejected before any other step runs.
  if (platform::text::HasControlCharacter(text)) {
    return fail(Error::New("invalid control character in URL"));
  }
  if (text.empty()) return fail(Error::New("empty url"));

  RequestUri uri;
  // The asterisk-form request target is kept as the path, with no other part set.
  if (text == "*") {
    uri.Path = "*";
    return uri;
  }

  // The scheme: a letter, then letters, digits, "+", "-" or "." up to a ":".
  std::string_view rest = text;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail(Error::New("missing protocol scheme"));
      uri.Scheme = std::string(text.substr(0, i));
      // Only ASCII letters are lowered, by setting bit 0x20.
      std::transform(uri.Scheme.begin(), uri.Scheme.end(), uri.Scheme.begin(),
                     [](char ch) { return IsAlpha(ch) ? static_cast<char>(ch | 0x20) : ch; });
      rest = text.substr(i + 1);
    }
    break;
  }

  // A single trailing "?" is dropped and leaves RawQuery empty. Otherwise everything after the
  // first "?" becomes RawQuery, so "/a?b?c" has the query "b?c".
  if (rest.size() >= 1 && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    rest.remove_suffix(1);
  } else if (const size_t query = rest.find('?'); query != std::string_view::npos) {
    uri.RawQuery = std::string(rest.substr(query + 1));
    rest = rest.substr(0, query);
  }

  // Text not starting with "/" is accepted only after a scheme, as the opaque part. "mailto:x"
  // keeps "x" in Opaque, and "x/y" without a scheme fails.
  if (rest.empty() || rest[0] != '/') {
    if (uri.Scheme.empty()) return fail(Error::New("invalid URI for request"));
    uri.Opaque = std::string(rest);
    return uri;
  }

  // Only a URI with a scheme can carry an authority, so "//host/p" without one is read as a path.
  if (!uri.Scheme.empty() && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    // The authority runs up to the first "/". With none, the path stays empty.
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error error = ParseAuthority(authority, uri)) return fail(error);
  }
  // The path is stored percent-decoded, so its escaped form is not kept.
  if (Error error = Unescape(rest, false, uri.Path)) return fail(error);
  return uri;
}

}  // namespace orvane::control::models
