// Lexical path cleaning for request and file paths.
#pragma once

#include <string>
#include <string_view>

namespace orvane::control::restapi::asset {

// "/" + path with repeated slashes collapsed, "." and ".." resolved and a
// trailing slash dropped; ".." never climbs above the root. The result is
// always absolute ("/" at least).
std::string CleanPath(std::string_view path);

}  // namespace orvane::control::restapi::asset
