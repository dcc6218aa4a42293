// The built-in API definition of the control channel (OpenAPI 2.0 JSON). The
// router, the binders and the answers all follow it; it is also served as
// /swagger.json so that the console and the API viewer read the same text.
#pragma once

#include <string_view>

namespace orvane::control::restapi::operations {

// The document's bytes, exactly as served.
std::string_view EmbeddedSpec();

}  // namespace orvane::control::restapi::operations
