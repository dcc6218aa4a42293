// The type families of the certificate operations: the key store, the gateway
// certificate switch and the TLS client certificate of the PKI.
// Per operation: its parameters (bound in the order of the route table), the
// handler interface and function adapter, the HTTP handler and one responder
// per answer a handler can give.
#pragma once

#include <optional>
#include <string>

#include "control/models/certificate.h"
#include "control/models/system.h"
#include "control/restapi/operations/binder.h"
#include "control/restapi/operations/operation.h"
#include "control/restapi/operations/responder.h"
#include "platform/http/types.h"

namespace orvane::control::restapi::operations {

// HTTPRequest is set by BindRequest to the binder's request. It points into that request and is
// only valid while the request lives.
struct ListCertificatesParams {
  const platform::http::Request* HTTPRequest = nullptr;
  // "der" stays unless a non-empty query value or a spec default replaces it.
  std::string Outform = "der";

  void BindRequest(Binder& binder);
};
using ListCertificatesHandler = OperationHandler<ListCertificatesParams>;
using ListCertificatesHandlerFunc = OperationHandlerFunc<ListCertificatesParams>;
using ListCertificates = Operation<ListCertificatesParams>;
using ListCertificatesOK = ListResponder<models::CertificateProfile>;

struct GenerateCertificateParams {
  const platform::http::Request* HTTPRequest = nullptr;
  // Bound through Binder::Text. Whether it comes from the path or the query depends on the
  // operation spec's "in", and a path value is checked against the spec's pattern.
  std::string Alias;
  std::string Outform = "der";

  void BindRequest(Binder& binder);
};
using GenerateCertificateHandler = OperationHandler<GenerateCertificateParams>;
using GenerateCertificateHandlerFunc = OperationHandlerFunc<GenerateCertificateParams>;
using GenerateCertificate = Operation<GenerateCertificateParams>;
using GenerateCertificateOK = PayloadResponder<200, models::CertificateProfile>;
using GenerateCertificateInternalServerError = ErrorResponder<500>;

struct FetchCertificateParams {
  const platform::http::Request* HTTPRequest = nullptr;
  // As for GenerateCertificateParams, path or query follows the spec. An undefined parameter name
  // leaves the field empty and records a 500 failure.
  std::string Alias;
  std::string Outform = "der";

  void BindRequest(Binder& binder);
};
using FetchCertificateHandler = OperationHandler<FetchCertificateParams>;
using FetchCertificateHandlerFunc = OperationHandlerFunc<FetchCertificateParams>;
using FetchCertificate = Operation<FetchCertificateParams>;
using FetchCertificateOK = PayloadResponder<200, models::CertificateProfile>;
using FetchCertificateNotFound = EmptyResponder<404>;
using FetchCertificateInternalServerError = ErrorResponder<500>;

// Info has no Outform, so its answer is a CertificateInfo, not a CertificateProfile.
struct InfoCertificateParams {
  const platform::http::Request* HTTPRequest = nullptr;
  std::string Alias;

  void BindRequest(Binder& binder);
};
using InfoCertificateHandler = OperationHandler<InfoCertificateParams>;
using InfoCertificateHandlerFunc = OperationHandlerFunc<InfoCertificateParams>;
using InfoCertificate = Operation<InfoCertificateParams>;
using InfoCertificateOK = PayloadResponder<200, models::CertificateInfo>;
using InfoCertificateNotFound = EmptyResponder<404>;
using InfoCertificateInternalServerError = ErrorResponder<500>;

// The success answer carries no payload; only 404 and 500 are the other answers.
struct DeleteCertificateParams {
  const platform::http::Request* HTTPRequest = nullptr;
  std::string Alias;

  void BindRequest(Binder& binder);
};
using DeleteCertificateHandler = OperationHandler<DeleteCertificateParams>;
using DeleteCertificateHandlerFunc = OperationHandlerFunc<DeleteCertificateParams>;
using DeleteCertificate = Operation<DeleteCertificateParams>;
using DeleteCertificateNoContent = EmptyResponder<204>;
using DeleteCertificateNotFound = EmptyResponder<404>;
using DeleteCertificateInternalServerError = ErrorResponder<500>;

// Holds only the request: the operation has no parameters to bind.
struct GetSmgwAutodetectParams {
  const platform::http::Request* HTTPRequest = nullptr;

  void BindRequest(Binder& binder);
};
using GetSmgwAutodetectHandler = OperationHandler<GetSmgwAutodetectParams>;
using GetSmgwAutodetectHandlerFunc = OperationHandlerFunc<GetSmgwAutodetectParams>;
using GetSmgwAutodetect = Operation<GetSmgwAutodetectParams>;
using GetSmgwAutodetectOK = PayloadResponder<200, models::SmgwAutoState>;

struct SetSmgwAutodetectParams {
  const platform::http::Request* HTTPRequest = nullptr;
  // False unless the path parameter is one of ParseBoolWord's true words; binding it never fails.
  bool Active = false;

  void BindRequest(Binder& binder);
};
using SetSmgwAutodetectHandler = OperationHandler<SetSmgwAutodetectParams>;
using SetSmgwAutodetectHandlerFunc = OperationHandlerFunc<SetSmgwAutodetectParams>;
using SetSmgwAutodetect = Operation<SetSmgwAutodetectParams>;
using SetSmgwAutodetectOK = PayloadResponder<200, models::SmgwAutoState>;

// The only family in this file whose handler, adapter and operation take OptionalPrincipal as a
// second template argument.
struct RequestTLSCertParams {
  const platform::http::Request* HTTPRequest = nullptr;

  void BindRequest(Binder& binder);
};
using RequestTLSCertHandler = OperationHandler<RequestTLSCertParams, OptionalPrincipal>;
using RequestTLSCertHandlerFunc = OperationHandlerFunc<RequestTLSCertParams, OptionalPrincipal>;
using RequestTLSCert = Operation<RequestTLSCertParams, OptionalPrincipal>;
using RequestTLSCertOK = EmptyResponder<200>;
using RequestTLSCertUnauthorized = ChallengeResponder;
using RequestTLSCertInternalServerError = ErrorResponder<500>;

// Renewal has no parameters, but unlike the request operation it can answer 403 and names no
// principal type.
struct RenewTLSCertParams {
  const platform::http::Request* HTTPRequest = nullptr;

  void BindRequest(Binder& binder);
};
using RenewTLSCertHandler = OperationHandler<RenewTLSCertParams>;
using RenewTLSCertHandlerFunc = OperationHandlerFunc<RenewTLSCertParams>;
using RenewTLSCert = Operation<RenewTLSCertParams>;
using RenewTLSCertOK = EmptyResponder<200>;
using RenewTLSCertForbidden = EmptyResponder<403>;
using RenewTLSCertInternalServerError = ErrorResponder<500>;

}  // namespace orvane::control::restapi::operations
