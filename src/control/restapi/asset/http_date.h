// Dates of HTTP headers (Last-Modified, If-Modified-Since, ...), in UTC with
// whole seconds, computed with std::chrono so that they hold past 2038 on
// 32-bit targets.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::control::restapi::asset {

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string FormatHttpDate(std::chrono::sys_seconds time);

// The three forms a client may send: the one above, the obsolete
// "Monday, 02-Jan-06 15:04:05 GMT" and asctime's "Mon Jan  2 15:04:05 2006".
std::optional<std::chrono::sys_seconds> ParseHttpDate(std::string_view text);

}  // namespace orvane::control::restapi::asset
