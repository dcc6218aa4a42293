// Parameter binding of one request: the runtime's checks of the body's media
// type and of "Accept", then each operation's parameters in its binding
// order. Every failure is collected; the error writer answers with the first.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/models/json_fields.h"
#include "control/models/validation.h"
#include "control/restapi/operations/api_error.h"
#include "control/restapi/operations/router.h"
#include "control/restapi/operations/spec.h"
#include "platform/error/error.h"
#include "platform/http/types.h"

namespace orvane::control::restapi::operations {

// Request bodies past this size are refused (413) before they are read as JSON.
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
// Deeper JSON nesting than this is refused as undecodable.
inline constexpr std::size_t kMaxJsonDepth = 64;
// More JSON values in one body than this are refused as undecodable: every
// value costs the reader an allocation. A profile takes seven values per
// multiplex profile, so a body may still carry thousands of them.
inline constexpr std::size_t kMaxJsonValues = 20000;

// Decodes a request body into a JSON value.
using Consumer = std::function<platform::error::Result<models::InputJson>(std::string_view)>;
// The JSON reader: bounded nesting and number of values, objects read in time
// that grows with their members as n log n (never n^2), "unexpected EOF" for
// a truncated text.
Consumer JSONConsumer();

// The media type lookups the runtime asks of the API object.
struct MediaTypes {
  std::function<std::optional<Consumer>(std::string_view media_type)> consumer_for;
};

// The runtime's checks before the parameters: for a request with a body its
// size, its media type against the operation's `consumes`, a reader for it,
// and "Accept" against `produces`. The first failure, or nothing.
std::optional<APIError> CheckContent(const platform::http::Request& request,
                                     const OperationSpec& operation, const MediaTypes& media,
                                     std::optional<Consumer>& consumer);

// The query of a request target: each name with its last value, decoded.
std::map<std::string, std::string, std::less<>> ParseQuery(std::string_view target);

// The boolean words of path parameters: "true", "1", "yes", "ok", "y", "on",
// "selected", "checked", "t", "enabled" in any letter case; all else is false.
bool ParseBoolWord(std::string_view text);

class Binder {
 public:
  Binder(const platform::http::Request& request, const RouteMatch& route,
         const OperationSpec& operation, const models::FormatRegistry& formats,
         std::optional<Consumer> consumer);

  const platform::http::Request& request() const { return request_; }

  // A path text (checked against its pattern) or a query text (its default
  // when absent or empty, checked against its enumeration).
  void Text(std::string_view name, std::string& out);
  // An optional query text: set only when non-empty.
  void Text(std::string_view name, std::optional<std::string>& out);
  // A path boolean; never fails.
  void Flag(std::string_view name, bool& out);
  // The required JSON body, decoded and validated; stored only when valid.
  template <class Record>
  void Body(std::optional<Record>& out) {
    auto json = BodyJson();
    if (!json) return;
    auto record = Record::FromJson(*json);
    if (!record) return DecodeFailure(record.error().Text());
    if (auto failure = record->Validate(formats_)) return Fail(FromValidation(*failure));
    out = std::move(record).value();
  }

  // The composite of every failure, or nothing.
  std::optional<APIError> Finish() &&;

 private:
  std::optional<models::InputJson> BodyJson();
  void DecodeFailure(const std::string& reason);
  void Fail(APIError error) { failures_.push_back(std::move(error)); }
  const ParameterSpec* Spec(std::string_view name);

  const platform::http::Request& request_;
  const RouteMatch& route_;
  const OperationSpec& operation_;
  const models::FormatRegistry& formats_;
  std::optional<Consumer> consumer_;
  std::map<std::string, std::string, std::less<>> query_;
  std::vector<APIError> failures_;
};

}  // namespace orvane::control::restapi::operations
