/*
 * Builds the errors the operation runtime answers itself and writes one of them as a JSON reply.
 * The constructors fill an APIError with a fixed code and message. FromValidation converts a
 * nested validation failure tree, and Flatten opens composites up again. WriteError then reports
 * only the first single failure: it sets "Content-Type", adds "Allow" for a 405 and a Basic
 * challenge when a realm is set, and writes the code and message as the body.
 */
#include "control/restapi/operations/api_error.h"

#include "control/models/json_fields.h"
#include "control/restapi/operations/response_writer.h"

namespace orvane::control::restapi::operations {

namespace beast_http = platform::http::beast_http;

namespace {

// Joins with bare commas and no spaces: {"GET","PUT"} gives "GET,PUT", and an empty list gives "".
// The same text serves the 405 message and the "Allow" header.
std::string JoinAllow(const std::vector<std::string>& allow) {
  std::string list;
  for (const auto& entry : allow) list += (list.empty() ? "" : ",") + entry;
  return list;
}

}  // namespace

APIError NotFound(std::string_view escaped_path) {
  return {404, "path " + std::string(escaped_path) + " was not found", {}, {}, {}};
}

APIError MethodNotAllowed(std::string_view method, std::vector<std::string> allow) {
  return {kCodeMethodNotAllowed,
          "method " + std::string(method) + " is not allowed, but [" + JoinAllow(allow) + "] are",
          std::move(allow),
          {},
          {}};
}

APIError CompositeError(std::vector<APIError> items) {
  return {models::kCodeFailureList, "validation failure list", {}, std::move(items), {}};
}

// Keeps Code and Message and converts every nested item recursively, so the tree shape is
// preserved for Flatten.
APIError FromValidation(const models::ValidationError& failure) {
  APIError error{failure.Code, failure.Message, {}, {}, {}};
  for (const auto& item : failure.Items) error.Items.push_back(FromValidation(item));
  return error;
}

// Depth-first and in order: a composite of [A, composite[B, C]] yields [A, B, C]. A node without
// items is returned as itself.
std::vector<APIError> Flatten(const APIError& error) {
  if (error.Items.empty()) return {error};
  std::vector<APIError> out;
  for (const auto& item : error.Items) {
    auto flat = Flatten(item);
    out.insert(out.end(), flat.begin(), flat.end());
  }
  return out;
}

platform::http::Response WriteError(const platform::http::Request& request, const APIError& error) {
  const auto flat = Flatten(error);
  // A composite without entries carries no failure to report.
  const APIError reported =
      flat.empty() ? APIError{500, "Unknown error", {}, {}, {}} : flat.front();
  ResponseWriter writer(request);
  writer.Header().set(beast_http::field::content_type, "application/json");
  if (reported.Code == kCodeMethodNotAllowed) {
    writer.Header().set(beast_http::field::allow, JoinAllow(reported.Allow));
  }
  if (!reported.Realm.empty()) {
    writer.Header().set(beast_http::field::www_authenticate,
                        "Basic realm=" + models::Quote(reported.Realm));
  }
  // A code of zero or below is reported as 500.
  const std::int32_t code = reported.Code <= 0 ? 500 : reported.Code;
  // Codes of 600 and above are sent as status 422, but the body below keeps the original code. For
  // example, 601 gives status 422 and body code 601.
  writer.WriteHeader(code >= 600 ? 422 : static_cast<unsigned>(code));
  models::Json body = models::Json::object();
  body["code"] = code;
  body["message"] = reported.Message;
  writer.Write(models::DumpJson(body) + "\n");
  return std::move(writer).Finish();
}

}  // namespace orvane::control::restapi::operations
