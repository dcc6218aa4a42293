// Handlers of the certificate operations: the key store's key pairs, their
// texts, and the switch that learns gateway certificates automatically.
#pragma once

#include <memory>
#include <string>

#include "control/handler/entry.h"
#include "control/restapi/operations/certificates.h"

namespace orvane::control::handler {

std::shared_ptr<restapi::operations::ListCertificatesHandler> NewListCertificateHandler(
    RuntimePtr runtime);
// Creates (or replaces) the key pair of the alias.
std::shared_ptr<restapi::operations::GenerateCertificateHandler> NewGenerateCertificateHandler(
    RuntimePtr runtime);
std::shared_ptr<restapi::operations::FetchCertificateHandler> NewFetchCertificateHandler(
    RuntimePtr runtime);
// A certificate whose text cannot be made answers 500 with the reason.
std::shared_ptr<restapi::operations::InfoCertificateHandler> NewInfoCertificateHandler(
    RuntimePtr runtime);
std::shared_ptr<restapi::operations::DeleteCertificateHandler> NewDeleteCertificateHandler(
    RuntimePtr runtime);
std::shared_ptr<restapi::operations::GetSmgwAutodetectHandler> NewGetSmgwAutodetectHandler(
    RuntimePtr runtime);
// Answers the value in force afterwards, also when it could not be saved.
std::shared_ptr<restapi::operations::SetSmgwAutodetectHandler> NewSetSmgwAutodetectHandler(
    RuntimePtr runtime);
// The TLS client certificate with the request's basic credentials, which the
// PKI server judges (they are never logged). Without the PKI (tls.client
// false) the request fails with 500.
std::shared_ptr<restapi::operations::RequestTLSCertHandler> NewRequestTLSCertHandler(
    RuntimePtr runtime);
// The TLS client certificate anew, without credentials. Without the PKI the
// renewal is refused with 403.
std::shared_ptr<restapi::operations::RenewTLSCertHandler> NewRenewTLSCertHandler(
    RuntimePtr runtime);

// The certificate's DER bytes, or their PEM text when `outform` is "pem", as
// lower-case hexadecimal.
std::string CertificateData(X509* cert, const std::string& outform);

}  // namespace orvane::control::handler
