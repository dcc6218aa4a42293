/*
 * Turns an OpenAPI 2.0 document into a shared Spec. The JSON is parsed and the document-wide
 * title, base path and media types are read; then every path item is searched for the seven
 * methods in kMethods, and each method found becomes an OperationSpec whose parameters
 * ReadParameter checks. Pattern texts go through one Patterns map for the whole analysis, so
 * parameters with the same pattern share one checked LazyPattern. The first bad parameter or
 * pattern ends the analysis with an error prefixed by the method and path.
 */
#include "control/restapi/operations/spec.h"

#include <cctype>
#include <map>

#include "control/models/json_fields.h"

namespace orvane::control::restapi::operations {

using Json = models::InputJson;
using platform::error::Error;

namespace {

// This order sets the order of one path's operations in Spec::operations; the names are lower case
// as in the document and upper-cased when read.
constexpr std::string_view kMethods[] = {"get",     "put",  "post", "delete",
                                         "options", "head", "patch"};

// Non-string entries are skipped, and a missing or non-array key gives an empty list, so ["a", 1,
// "b"] gives {"a", "b"}.
std::vector<std::string> Texts(const Json& object, const char* key) {
  std::vector<std::string> out;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return out;
  for (const auto& entry : *found) {
    if (entry.is_string()) out.push_back(entry.get<std::string>());
  }
  return out;
}

std::string Text(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Patterns by their text: many parameters share one.
using Patterns = std::map<std::string, std::shared_ptr<const LazyPattern>, std::less<>>;

// Rejects what the runtime cannot serve: a missing name, a location other than path, query or
// body, or a non-body type other than string or boolean; a body parameter's type is not checked.
platform::error::Result<ParameterSpec> ReadParameter(const Json& json, const std::string& where,
                                                     Patterns& patterns) {
  if (!json.is_object()) return Error::New(where + ": a parameter is not an object");
  ParameterSpec param;
  param.name = Text(json, "name");
  param.in = Text(json, "in");
  param.type = Text(json, "type");
  param.pattern = Text(json, "pattern");
  param.enumeration = Texts(json, "enum");
  // Only a JSON true makes it required; a missing or non-boolean value counts as false.
  param.required =
      json.contains("required") && json["required"].is_boolean() && json["required"].get<bool>();
  if (json.contains("default") && json["default"].is_string()) {
    param.default_value = json["default"].get<std::string>();
  }
  if (param.name.empty()) return Error::New(where + ": a parameter has no name");
  if (param.in != "path" && param.in != "query" && param.in != "body") {
    return Error::New(where + ": parameter " + param.name + " in " + param.in +
                      " is not supported");
  }
  if (param.in != "body" && param.type != "string" && param.type != "boolean") {
    return Error::New(where + ": parameter " + param.name + " has the unsupported type " +
                      param.type);
  }
  if (!param.pattern.empty()) {
    // operator[] inserts a null pointer for a text not seen before, so null means the pattern has
    // not been checked yet.
    auto& regex = patterns[param.pattern];
    if (!regex) {
      auto checked = LazyPattern::Check(param.pattern);
      if (!checked) {
        return Error::New(where + ": pattern of " + param.name + ": " + checked.error().Text());
      }
      regex = std::move(*checked);
    }
    param.regex = regex;
  }
  return param;
}

}  // namespace

// The first parameter with this name wins, so a later duplicate is never returned; nullptr when
// none matches.
const ParameterSpec* OperationSpec::Parameter(std::string_view name) const {
  for (const auto& param : parameters) {
    if (param.name == name) return &param;
  }
  return nullptr;
}

const OperationSpec* Spec::Operation(std::string_view id) const {
  for (const auto& operation : operations) {
    if (operation.id == id) return &operation;
  }
  return nullptr;
}

platform::error::Result<std::shared_ptr<const Spec>> AnalyzeSpec(std::string_view document) {
  auto parsed = models::ParseJson(document);
  if (!parsed)
    return Error::Wrap("analysing the API definition: " + parsed.error().Text(), parsed.error());
  const Json& json = *parsed;
  if (!json.is_object() || Text(json, "swagger") != "2.0") {
    return Error::New("the API definition is not an OpenAPI 2.0 document");
  }
  auto spec = std::make_shared<Spec>();
  // Only a view is kept, so the caller's document must outlive the Spec.
  spec->raw = document;
  spec->title = json.contains("info") ? Text(json["info"], "title") : std::string();
  spec->base_path = Text(json, "basePath");
  spec->consumes = Texts(json, "consumes");
  spec->produces = Texts(json, "produces");
  Patterns patterns;
  const auto paths = json.find("paths");
  if (paths == json.end() || !paths->is_object()) {
    return Error::New("the API definition has no paths");
  }
  for (const auto& [path, item] : paths->items()) {
    for (const auto method : kMethods) {
      const auto found = item.find(std::string(method));
      if (found == item.end()) continue;
      const Json& op = *found;
      OperationSpec operation;
      for (const char c : method) operation.method += static_cast<char>(std::toupper(c));
      operation.path = path;
      operation.id = Text(op, "operationId");
      const auto tags = Texts(op, "tags");
      if (!tags.empty()) operation.tag = tags.front();
      // A present key replaces the document default, even when its value reads as an empty list.
      operation.consumes = op.contains("consumes") ? Texts(op, "consumes") : spec->consumes;
      operation.produces = op.contains("produces") ? Texts(op, "produces") : spec->produces;
      if (op.contains("security") && op["security"].is_array()) {
        for (const auto& requirement : op["security"]) {
          if (!requirement.is_object()) continue;
          // Only scheme names are kept; scopes are dropped, and a scheme named by two requirements
          // appears twice.
          for (const auto& [scheme, scopes] : requirement.items()) {
            operation.security.push_back(scheme);
          }
        }
      }
      const std::string where = operation.method + " " + path;
      if (op.contains("parameters")) {
        for (const auto& param_json : op["parameters"]) {
          auto param = ReadParameter(param_json, where, patterns);
          if (!param) return param.error();
          operation.parameters.push_back(std::move(param).value());
        }
      }
      spec->operations.push_back(std::move(operation));
    }
  }
  return std::shared_ptr<const Spec>(std::move(spec));
}

}  // namespace orvane::control::restapi::operations
