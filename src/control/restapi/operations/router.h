// Routing of a request to one operation of the route table: on the escaped,
// cleaned path, templates without parameters first, then templates whose
// parameters each take one non-empty segment, literal segments preferred over
// parameters at every position. Values are percent-decoded after matching, so
// "%2F" stays inside its segment.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::control::restapi::operations {

// Go-style path cleaning: repeated "/" collapsed, "." and ".." resolved, no
// trailing "/"; the empty path and "/" give "/".
std::string CleanPath(std::string_view path);
// Percent-decoding; nothing when an escape is malformed.
std::optional<std::string> Unescape(std::string_view text, bool plus_is_space = false);
// The path part of a request target in escaped form: the target's own path
// when it is validly escaped, else the decoded path escaped anew.
std::string EscapedPath(std::string_view raw_path);

struct RouteMatch {
  std::size_t operation = 0;  // index into the routes given to the Router
  std::string path_template;
  std::map<std::string, std::string> params;  // path parameter name -> decoded value
};

class Router {
 public:
  struct Route {
    std::string method;  // upper case
    std::string path_template;
  };
  explicit Router(std::vector<Route> routes);

  struct Result {
    std::optional<RouteMatch> match;
    // When nothing matched: the other methods that route this path.
    std::vector<std::string> allowed;
  };
  // `method` is upper-cased; `escaped_path` is cleaned first.
  Result Lookup(std::string_view method, std::string_view escaped_path) const;

 private:
  struct Segment {
    std::string text;  // literal text, or the parameter's name
    bool param = false;
  };
  struct Template {
    std::size_t operation;
    std::string method;
    std::string path_template;
    std::vector<Segment> segments;
  };
  static std::optional<RouteMatch> Match(const Template& route,
                                         const std::vector<std::string_view>& segments);
  std::optional<RouteMatch> Find(std::string_view method,
                                 const std::vector<std::string_view>& segments) const;

  // Per method: templates without parameters first, then the others ordered
  // so that the first match prefers literals at every position.
  std::vector<Template> routes_;
};

}  // namespace orvane::control::restapi::operations
