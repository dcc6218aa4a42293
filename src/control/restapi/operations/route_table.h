// The 24 operations of the control channel as data: what the router serves
// and what the built-in definition must describe, checked at start-up.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control/restapi/operations/spec.h"
#include "platform/error/error.h"

namespace orvane::control::restapi::operations {

struct RouteEntry {
  std::string_view method;
  std::string_view path;
  std::string_view operation_id;
  std::string_view tag;
  // The parameters in the order they are bound.
  std::vector<std::string_view> parameters;
};

// In the order of the API object's handler slots.
const std::vector<RouteEntry>& RouteTable();

// The operation's type name: the id with a capital first letter and "Tls"
// written "TLS" (renewTlsCert gives RenewTLSCert).
std::string OperationTypeName(std::string_view operation_id);
// The tag with a capital first letter followed by the type name
// (CertificatesListCertificates).
std::string QualifiedOperationName(const RouteEntry& route);

// Fails when the document and the route table differ in any operation,
// method, path or parameter.
platform::error::Error CheckRouteTable(const Spec& spec);

// Analyses EmbeddedSpec and checks it against the route table.
platform::error::Result<std::shared_ptr<const Spec>> LoadEmbeddedSpec();

}  // namespace orvane::control::restapi::operations
