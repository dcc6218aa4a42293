// Media types of request bodies and the "Accept" negotiation of answers.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace orvane::control::restapi::operations {

inline constexpr std::string_view kJSONMediaType = "application/json";

// The lower-case "type/subtype" of a Content-Type value without its
// parameters; fails with a "mime: ..." reason on a malformed value.
platform::error::Result<std::string> ParseMediaType(std::string_view value);

// Whether `media_type` is one of `allowed` (case-insensitive; "*/*" and
// "type/*" entries admit their types). An empty list admits anything.
bool MediaTypeAllowed(std::string_view media_type, std::span<const std::string> allowed);

// The offer that the "Accept" value admits with the highest quality (the
// first offer for an empty value), or the empty text when none is admitted.
std::string NegotiateContentType(std::string_view accept, std::span<const std::string> offers);

}  // namespace orvane::control::restapi::operations
