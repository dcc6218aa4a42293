/*
 * Splits the path at slashes, drops empty and "." parts, lets ".." remove the last part kept so
 * far, and joins the rest with leading slashes; for example, "a//b/../c/" becomes "/a/c".
 */
#include "control/restapi/asset/clean_path.h"

#include <vector>

namespace orvane::control::restapi::asset {

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    std::string_view part = path.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string clean;
  for (std::string_view part : parts) {
    clean += '/';
    clean += part;
  }
  return clean.empty() ? "/" : clean;
}

}  // namespace orvane::control::restapi::asset
