/*
 * Holds the fixed route table of the control channel and checks an analysed definition against it
 * in both directions, so start-up fails on any operation that is missing, moved, retagged, carries
 * other parameters or is extra. The type names built here join the tag and the id with capital
 * first letters. LoadEmbeddedSpec runs the analysis and then the check, and passes on the first
 * error.
 */
#include "control/restapi/operations/route_table.h"

#include <algorithm>
#include <cctype>

#include "control/restapi/operations/embedded_spec.h"

namespace orvane::control::restapi::operations {

using platform::error::Error;

const std::vector<RouteEntry>& RouteTable() {
  // A function-local static, built on the first call and shared by every later one; its string
  // views point at literals, so they stay valid for the whole run.
  static const std::vector<RouteEntry> kRoutes = {
      {"GET",
       "/config/mux/{comm_profile}/{cls_type}/{cls_id}/activate/{active}",
       "activateMuxProfile",
       "multiplexprofile",
       {"active", "cls_id", "cls_type", "comm_profile"}},
      {"GET",
       "/config/communication/{name}/activate/{active}",
       "activateProfile",
       "commprofile",
       {"active", "name"}},
      {"DELETE", "/certificates/{alias}", "deleteCertificate", "certificates", {"alias"}},
      {"DELETE",
       "/config/mux/{comm_profile}/{cls_type}/{cls_id}",
       "deleteMuxProfile",
       "multiplexprofile",
       {"cls_id", "cls_type", "comm_profile"}},
      {"DELETE", "/config/communication/{name}", "deleteProfile", "commprofile", {"name"}},
      {"GET", "/certificates/{alias}", "fetchCertificate", "certificates", {"alias", "outform"}},
      {"GET", "/system/info", "fetchInfo", "system", {}},
      {"GET", "/logbook", "fetchLogbook", "logbook", {"from", "to"}},
      {"GET",
       "/config/mux/{comm_profile}/{cls_type}/{cls_id}",
       "fetchMuxProfile",
       "multiplexprofile",
       {"cls_id", "cls_type", "comm_profile"}},
      {"GET", "/config/communication/{name}", "fetchProfile", "commprofile", {"name"}},
      {"GET", "/system/settings", "fetchSettings", "system", {}},
      {"GET",
       "/certificates/generateCert/{alias}",
       "generateCertificate",
       "certificates",
       {"alias", "outform"}},
      {"GET", "/certificates/smgwAuto", "getSmgwAutodetect", "certificates", {}},
      {"GET", "/certificates/info/{alias}", "infoCertificate", "certificates", {"alias"}},
      {"GET", "/certificates", "listCertificates", "certificates", {"outform"}},
      {"GET",
       "/config/mux/{comm_profile}",
       "listMuxProfiles",
       "multiplexprofile",
       {"comm_profile"}},
      {"GET", "/config/communication", "listProfiles", "commprofile", {}},
      {"GET", "/certificates/renewTlsCert", "renewTlsCert", "certificates", {}},
      {"GET", "/certificates/requestTlsCert", "requestTlsCert", "certificates", {}},
      {"POST",
       "/config/mux/{comm_profile}",
       "saveMuxProfile",
       "multiplexprofile",
       {"body", "comm_profile"}},
      {"POST", "/config/communication", "saveProfile", "commprofile", {"body"}},
      {"POST", "/system/settings", "saveSettings", "system", {"body"}},
      {"GET", "/certificates/smgwAuto/{active}", "setSmgwAutodetect", "certificates", {"active"}},
      {"GET", "/config/communication/{name}/test", "testProfile", "commprofile", {"name"}},
  };
  return kRoutes;
}

std::string OperationTypeName(std::string_view operation_id) {
  std::string name(operation_id);
  // An empty id is returned empty.
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  // The search resumes at the replaced spot; "TLS" no longer matches "Tls", so each occurrence is
  // rewritten once and the loop ends.
  for (std::size_t pos = name.find("Tls"); pos != std::string::npos; pos = name.find("Tls", pos)) {
    name.replace(pos, 3, "TLS");
  }
  return name;
}

std::string QualifiedOperationName(const RouteEntry& route) {
  // Both parts go through the same capitalising, e.g. tag "certificates" and id "renewTlsCert"
  // give "CertificatesRenewTLSCert".
  return OperationTypeName(route.tag) + OperationTypeName(route.operation_id);
}

Error CheckRouteTable(const Spec& spec) {
  const auto& routes = RouteTable();
  // First pass: every table entry must exist in the definition with the same method, path, tag and
  // parameter names; the first difference found is the error.
  for (const auto& route : routes) {
    const std::string name(route.operation_id);
    const OperationSpec* operation = spec.Operation(route.operation_id);
    if (operation == nullptr) return Error::New("operation " + name + " is not defined");
    if (operation->method != route.method || operation->path != route.path) {
      return Error::New("operation " + name + " is defined as " + operation->method + " " +
                        operation->path + ", expected " + std::string(route.method) + " " +
                        std::string(route.path));
    }
    if (operation->tag != route.tag) {
      return Error::New("operation " + name + " has the tag " + operation->tag);
    }
    std::vector<std::string_view> defined;
    for (const auto& param : operation->parameters) defined.push_back(param.name);
    auto expected = route.parameters;
    // Both lists are sorted before comparing, so only the names count, not their order; a
    // duplicated name still counts twice, e.g. {outform, alias} equals {alias, outform} but not
    // {alias, alias, outform}.
    std::sort(defined.begin(), defined.end());
    std::sort(expected.begin(), expected.end());
    if (defined != expected) return Error::New("operation " + name + " has other parameters");
  }
  // Second pass: any operation id in the definition that no table entry has is an error, so both
  // sides end up with the same set of ids.
  for (const auto& operation : spec.operations) {
    const bool known = std::any_of(routes.begin(), routes.end(), [&](const RouteEntry& route) {
      return route.operation_id == operation.id;
    });
    if (!known) {
      return Error::New("the definition has the unknown operation " + operation.method + " " +
                        operation.path + " (" + operation.id + ")");
    }
  }
  // An empty error means the definition matches the table.
  return {};
}

platform::error::Result<std::shared_ptr<const Spec>> LoadEmbeddedSpec() {
  auto spec = AnalyzeSpec(EmbeddedSpec());
  // An analysis failure is passed on unchanged, before any check.
  if (!spec) return spec.error();
  if (auto error = CheckRouteTable(**spec)) return error;
  return spec;
}

}  // namespace orvane::control::restapi::operations
