// The failures that the operation runtime answers itself (routing, content
// negotiation, binding, authentication) and the error writer that turns one
// into an answer: a JSON object of "code" and "message".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/models/validation.h"
#include "platform/http/types.h"

namespace orvane::control::restapi::operations {

struct APIError {
  std::int32_t Code = 0;
  std::string Message;
  // The methods a path is routed for; only for a method-not-allowed failure.
  std::vector<std::string> Allow;
  // The failures of a composite ("validation failure list"); empty otherwise.
  std::vector<APIError> Items;
  // The realm of an authentication failure: answered with a challenge.
  std::string Realm;
};

inline constexpr std::int32_t kCodeMethodNotAllowed = 405;

APIError NotFound(std::string_view escaped_path);
APIError MethodNotAllowed(std::string_view method, std::vector<std::string> allow);
// "validation failure list" (422) of `items`.
APIError CompositeError(std::vector<APIError> items);
APIError FromValidation(const models::ValidationError& failure);
// The single failures of `error` in order, composites opened up at any depth.
std::vector<APIError> Flatten(const APIError& error);

// Writes `error` (its first single failure, for a composite): status = code,
// but 422 for codes of 600 and above; no body for HEAD.
platform::http::Response WriteError(const platform::http::Request& request, const APIError& error);

}  // namespace orvane::control::restapi::operations
