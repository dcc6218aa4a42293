// The analysed API definition: per operation its method, path template,
// media types, security schemes and parameters, with the patterns checked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/restapi/operations/lazy_pattern.h"
#include "platform/error/error.h"

namespace orvane::control::restapi::operations {

struct ParameterSpec {
  std::string name;
  std::string in;    // "path", "query" or "body"
  std::string type;  // "string" or "boolean"; empty for the body
  std::string pattern;
  std::shared_ptr<const LazyPattern> regex;  // set when pattern is
  std::vector<std::string> enumeration;
  std::optional<std::string> default_value;
  bool required = false;
};

struct OperationSpec {
  std::string method;  // upper case
  std::string path;
  std::string id;
  std::string tag;
  std::vector<std::string> consumes;
  std::vector<std::string> produces;
  std::vector<std::string> security;  // names of the required schemes
  std::vector<ParameterSpec> parameters;

  const ParameterSpec* Parameter(std::string_view name) const;
};

struct Spec {
  std::string_view raw;  // the document's bytes (they outlive the analysis)
  std::string title;
  std::string base_path;
  std::vector<std::string> consumes;  // document-wide defaults
  std::vector<std::string> produces;
  std::vector<OperationSpec> operations;

  const OperationSpec* Operation(std::string_view id) const;
};

// Reads an OpenAPI 2.0 document; fails on anything the runtime cannot serve.
platform::error::Result<std::shared_ptr<const Spec>> AnalyzeSpec(std::string_view document);

}  // namespace orvane::control::restapi::operations
