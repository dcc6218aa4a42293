/*
 * Matches a request's method and escaped path against path templates. The constructor splits each
 * template into literal and {parameter} segments and sorts them so that literals win. Lookup
 * upper-cases the method, cleans the path and takes the first matching template of that method;
 * when there is none, it lists the other methods whose templates match. Parameter values are
 * percent-decoded only after matching.
 */
#include "control/restapi/operations/router.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace orvane::control::restapi::operations {

namespace {

// Empty segments are skipped, so "//a/b/" and "/a/b" both give {"a", "b"} and "/" gives none.
std::vector<std::string_view> Split(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < path.size()) {
    if (path[pos] == '/') {
      ++pos;
      continue;
    }
    const std::size_t end = std::min(path.find('/', pos), path.size());
    out.push_back(path.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The characters a path may hold unescaped (RFC 3986 pchar and "/").
bool PathChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// The characters left unescaped when a decoded path is escaped again.
bool KeptWhenEscaping(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("-._~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Works on the escaped text, so only literal "." and ".." are removed; ".." at the root is
// dropped, e.g. "/a/./b/../../../c/" becomes "/c", and an empty result becomes "/".
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> kept;
  for (const auto segment : Split(path)) {
    if (segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (const auto segment : kept) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

// A "%" needs two hex digits after it, or the whole text is rejected: "a%2" and "%zz" give
// nullopt, while "a%20b" gives "a b".
std::optional<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string EscapedPath(std::string_view raw_path) {
  const auto decoded = Unescape(raw_path);
  // E.g. "/a b" decodes but holds a space, so it is rebuilt from the decoded bytes as "/a%20b"; a
  // path with a bad "%" escape is returned as it came.
  const bool valid = decoded && std::all_of(raw_path.begin(), raw_path.end(), [](char c) {
                       return c == '%' || PathChar(static_cast<unsigned char>(c));
                     });
  if (valid || !decoded) return std::string(raw_path);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : *decoded) {
    const auto byte = static_cast<unsigned char>(c);
    // The kept set is narrower than PathChar, so characters such as "!" or "(" come out escaped in
    // a rebuilt path.
    if (KeptWhenEscaping(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

Router::Router(std::vector<Route> routes) {
  for (std::size_t i = 0; i < routes.size(); ++i) {
    Template route{i, routes[i].method, routes[i].path_template, {}};
    for (const auto segment : Split(routes[i].path_template)) {
      // A segment needs at least one character between the braces to be a parameter; "{}" stays
      // literal.
      const bool param = segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
      route.segments.push_back(
          {std::string(param ? segment.substr(1, segment.size() - 2) : segment), param});
    }
    routes_.push_back(std::move(route));
  }
  // Literal segments sort before parameters position by position (a plain
  // lexicographic order, so shorter templates come first where one is a
  // prefix of the other); a template without parameters thereby comes before
  // every template of its length that has one.
  std::stable_sort(routes_.begin(), routes_.end(), [](const Template& a, const Template& b) {
    // The stable sort keeps the given order among equal templates. E.g. /certificates/smgwAuto
    // sorts before /certificates/{alias}, so a request for that path matches the literal template
    // first.
    return std::lexicographical_compare(
        a.segments.begin(), a.segments.end(), b.segments.begin(), b.segments.end(),
        [](const Segment& x, const Segment& y) { return !x.param && y.param; });
  });
}

std::optional<RouteMatch> Router::Match(const Template& route,
                                        const std::vector<std::string_view>& segments) {
  if (route.segments.size() != segments.size()) return std::nullopt;
  RouteMatch match{route.operation, route.path_template, {}};
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& expected = route.segments[i];
    if (!expected.param) {
      if (expected.text != segments[i]) return std::nullopt;
      continue;
    }
    // Literal segments compare against the still-escaped text; a parameter value is decoded, and a
    // value that does not decode is kept as sent, e.g. "50%" stays "50%".
    const auto decoded = Unescape(segments[i]);
    match.params[expected.text] = decoded ? *decoded : std::string(segments[i]);
  }
  return match;
}

std::optional<RouteMatch> Router::Find(std::string_view method,
                                       const std::vector<std::string_view>& segments) const {
  for (const Template& route : routes_) {
    if (route.method != method) continue;
    if (auto match = Match(route, segments)) return match;
  }
  return std::nullopt;
}

Router::Result Router::Lookup(std::string_view method, std::string_view escaped_path) const {
  std::string upper(method);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string cleaned = CleanPath(escaped_path);
  const auto segments = Split(cleaned);
  Result result;
  result.match = Find(upper, segments);
  if (result.match) return result;
  // Reached only when nothing matched: the methods of the templates that match the path, sorted
  // and without duplicates. An empty list means the path matches no template; DELETE on a GET-only
  // path gives {"GET"}.
  std::set<std::string> others;
  for (const Template& route : routes_) {
    if (route.method != upper && Match(route, segments)) others.insert(route.method);
  }
  result.allowed.assign(others.begin(), others.end());
  return result;
}

}  // namespace orvane::control::restapi::operations
