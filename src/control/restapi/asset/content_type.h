// The Content-Type of a served file, by its name's extension.
#pragma once

#include <string_view>

namespace orvane::control::restapi::asset {

// Browsers run module scripts only when they come as JavaScript, so .js and
// .mjs are "text/javascript"; unknown extensions are "application/octet-stream".
std::string_view ContentTypeFor(std::string_view file_name);

}  // namespace orvane::control::restapi::asset
