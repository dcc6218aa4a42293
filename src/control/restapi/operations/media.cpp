/*
 * Parses Content-Type values and picks an answer's media type from an "Accept" header.
 * ParseMediaType walks the value with TakeToken and SkipParameter, checking the whole syntax but
 * keeping only the lower-cased type/subtype. NegotiateContentType splits "Accept" into lower-cased
 * media ranges with q weights through ParseAccept, then scores each offer against each range with
 * Admits, preferring the higher q and, on a tie, the closer match. MediaTypeAllowed reuses Admits
 * for a plain yes or no against an allow list.
 */
#include "control/restapi/operations/media.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace orvane::control::restapi::operations {

using platform::error::Error;

namespace {

// The token characters of MIME types: visible ASCII except the separators listed below, so space,
// control bytes and bytes from 0x7f up are refused.
bool TokenChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// Casts to unsigned char first because std::tolower on a negative char value is undefined.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips only spaces and tabs, not CR or LF.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Splits off the longest leading run of token characters and leaves `text` at the first other
// byte; "text/plain" yields "text" and leaves "/plain". It is empty when `text` starts with a
// non-token byte, which callers treat as malformed.
std::string_view TakeToken(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && TokenChar(text[n])) ++n;
  const auto token = text.substr(0, n);
  text.remove_prefix(n);
  return token;
}

// One parameter "; key=value" with a token or quoted value; false when malformed.
bool SkipParameter(std::string_view& rest) {
  rest = Trim(rest);
  if (rest.empty() || rest.front() != ';') return false;
  rest.remove_prefix(1);
  rest = Trim(rest);
  if (rest.empty()) return true;  // a trailing ";" is tolerated
  if (TakeToken(rest).empty() || rest.empty() || rest.front() != '=') return false;
  rest.remove_prefix(1);
  // A quoted value: a backslash skips the byte after it, so an escaped quote does not close the
  // string.
  if (!rest.empty() && rest.front() == '"') {
    std::size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] == '\\') ++i;
    }
    // Reaching the end means there was no closing quote, so `"abc` is refused.
    if (i >= rest.size()) return false;
    rest.remove_prefix(i + 1);
    return true;
  }
  // An unquoted value must be a non-empty token; "key=" alone is refused.
  return !TakeToken(rest).empty();
}

// One "Accept" entry: the lower-cased media range and its weight, 1.0 unless a q parameter says
// otherwise.
struct AcceptSpec {
  std::string value;
  double q = 1.0;
};

std::vector<AcceptSpec> ParseAccept(std::string_view accept) {
  std::vector<AcceptSpec> specs;
  while (!accept.empty()) {
    // Clamping npos to the size lets the last entry, which has no comma, take the rest of the
    // text.
    const std::size_t comma = std::min(accept.find(','), accept.size());
    std::string_view entry = Trim(accept.substr(0, comma));
    // Clamping keeps remove_prefix in range when no comma follows the last entry.
    accept.remove_prefix(std::min(comma + 1, accept.size()));
    const std::size_t semicolon = std::min(entry.find(';'), entry.size());
    AcceptSpec spec{Lower(Trim(entry.substr(0, semicolon))), 1.0};
    if (spec.value.empty()) continue;
    std::string_view params = entry.substr(semicolon);
    while (!params.empty()) {
      // Drops the ';' that starts this parameter; the next one is left at the front by
      // remove_prefix(next).
      params.remove_prefix(1);
      const std::size_t next = std::min(params.find(';'), params.size());
      const std::string_view param = Trim(params.substr(0, next));
      // Only "q=" followed by at least one byte sets the weight; other parameters are ignored.
      // strtod yields 0.0 for text it cannot read, which NegotiateContentType treats as refusal.
      if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        spec.q = std::strtod(std::string(param.substr(2)).c_str(), nullptr);
      }
      params.remove_prefix(next);
    }
    specs.push_back(std::move(spec));
  }
  return specs;
}

// How closely `pattern` admits `type`: 3 exact, 2 "type/*", 1 "*/*", 0 not.
int Admits(std::string_view pattern, std::string_view type) {
  if (pattern == type) return 3;
  if (pattern == "*/*") return 1;
  if (pattern.size() > 2 && pattern.substr(pattern.size() - 2) == "/*") {
    const auto main = pattern.substr(0, pattern.size() - 1);  // "type/"
    if (type.substr(0, main.size()) == main) return 2;
  }
  return 0;
}

}  // namespace

// Example: " Text/HTML; charset=\"utf-8\"" yields "text/html"; "text" with no slash fails, as does
// "text/html x".
platform::error::Result<std::string> ParseMediaType(std::string_view value) {
  std::string_view rest = Trim(value);
  const auto main = TakeToken(rest);
  if (main.empty()) return Error::New("mime: no media type");
  if (rest.empty() || rest.front() != '/')
    return Error::New("mime: expected slash after first token");
  rest.remove_prefix(1);
  const auto sub = TakeToken(rest);
  if (sub.empty()) return Error::New("mime: expected token after slash");
  // Each pass must begin with ';' and consumes exactly one parameter, so the loop ends once only
  // blanks remain.
  while (!Trim(rest).empty()) {
    if (Trim(rest).front() != ';')
      return Error::New("mime: unexpected content after media subtype");
    if (!SkipParameter(rest)) return Error::New("mime: invalid media parameter");
  }
  return Lower(main) + "/" + Lower(sub);
}

// Both sides are lower-cased, so "Application/JSON" is admitted by an "application/json" entry.
bool MediaTypeAllowed(std::string_view media_type, std::span<const std::string> allowed) {
  if (allowed.empty()) return true;
  const std::string type = Lower(media_type);
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](const std::string& entry) { return Admits(Lower(entry), type) > 0; });
}

std::string NegotiateContentType(std::string_view accept, std::span<const std::string> offers) {
  const auto specs = ParseAccept(accept);
  if (offers.empty()) return {};
  if (specs.empty()) return offers.front();
  std::string best;
  double best_q = 0.0;
  int best_closeness = 0;
  for (const std::string& offer : offers) {
    const std::string type = Lower(offer);
    for (const AcceptSpec& spec : specs) {
      const int closeness = Admits(spec.value, type);
      // A range with q 0 or below never selects an offer.
      if (closeness == 0 || spec.q <= 0.0) continue;
      if (spec.q > best_q || (spec.q == best_q && closeness > best_closeness)) {
        best = offer;
        best_q = spec.q;
        best_closeness = closeness;
      }
    }
  }
  // Empty when no range admitted any offer with a positive weight.
  return best;
}

}  // namespace orvane::control::restapi::operations
