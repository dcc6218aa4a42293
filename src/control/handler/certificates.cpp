/*
 * Serves the certificate operations of the control API by turning calls on the runtime's
 * certificate manager and TLS PKI into responders. Each entry class holds the shared runtime
 * through RuntimeEntry and keeps no other state, and the New functions at the end build each one
 * through NewEntry. Service failures become answers through MapError or Failure, so a not-found
 * alias and an internal fault answer differently. Listing, creation and fetch all turn
 * certificates into text through CertificateData, so one outform gives the same text in every
 * operation.
 */
#include "control/handler/certificates.h"

#include "control/handler/service_errors.h"
#include "crypto/brainpool/certificate.h"
#include "crypto/certinfo/certinfo.h"
#include "crypto/pem/pem.h"
#include "services/pki/tls_pki.h"

namespace orvane::control::handler {

namespace ops = restapi::operations;
using services::certmanager::CertificateProfile;

namespace {

// Two characters per byte, high nibble first, so size bytes give 2*size characters: the byte 0xA5
// gives "a5", and zero bytes give an empty string.
std::string LowerHex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

// The alias paired with the certificate text in the requested outform; the certificate is passed
// on as a raw pointer taken from Cert, which keeps holding it.
models::CertificateProfile ToRecord(const CertificateProfile& profile, const std::string& outform) {
  return {profile.Alias, CertificateData(profile.Cert.get(), outform)};
}

class listCertificateEntry final : public RuntimeEntry<ops::ListCertificatesHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::ListCertificatesParams params) override {
    std::vector<models::CertificateProfile> out;
    // Kept in the order the manager returns; unlike the profile lists, nothing is sorted here.
    for (const auto& profile : runtime_->CertificateManager->ListCertificates()) {
      out.push_back(ToRecord(profile, params.Outform));
    }
    return ops::Respond<ops::ListCertificatesOK>(std::move(out));
  }
};

class generateCertificateEntry final : public RuntimeEntry<ops::GenerateCertificateHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::GenerateCertificateParams params) override {
    auto created = runtime_->CertificateManager->CreateCertificate(params.Alias);
    // Any creation failure is an internal error, passed on with the service's error.
    if (!created) return Failure<ops::GenerateCertificateInternalServerError>(created.error());
    return ops::Respond<ops::GenerateCertificateOK>(ToRecord(*created, params.Outform));
  }
};

class fetchCertificateEntry final : public RuntimeEntry<ops::FetchCertificateHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::FetchCertificateParams params) override {
    auto found = runtime_->CertificateManager->GetCertificate(params.Alias);
    // MapError chooses between the not-found and the internal-server-error answer by the kind of
    // service error; the void middle slot, which the multiplex handlers fill with a conflict
    // answer, means this operation has none.
    if (!found) {
      return MapError<ops::FetchCertificateNotFound, void,
                      ops::FetchCertificateInternalServerError>(found.error());
    }
    return ops::Respond<ops::FetchCertificateOK>(ToRecord(*found, params.Outform));
  }
};

class infoCertificateEntry final : public RuntimeEntry<ops::InfoCertificateHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::InfoCertificateParams params) override {
    auto found = runtime_->CertificateManager->GetCertificate(params.Alias);
    if (!found) {
      return MapError<ops::InfoCertificateNotFound, void, ops::InfoCertificateInternalServerError>(
          found.error());
    }
    // The text can still fail for a certificate that was found, so the two failures answer
    // differently: not found or 500 above, 500 with the reason here.
    auto text = crypto::certinfo::CertificateText(found->Cert.get());
    if (!text) return Failure<ops::InfoCertificateInternalServerError>(text.error());
    return ops::Respond<ops::InfoCertificateOK>(
        models::CertificateInfo{found->Alias, std::move(text).value()});
  }
};

class deleteCertificateEntry final : public RuntimeEntry<ops::DeleteCertificateHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::DeleteCertificateParams params) override {
    // A falsy result means success and answers 204 with no body.
    if (auto error = runtime_->CertificateManager->DeleteCertificate(params.Alias)) {
      return MapError<ops::DeleteCertificateNotFound, void,
                      ops::DeleteCertificateInternalServerError>(error);
    }
    return ops::Respond<ops::DeleteCertificateNoContent>();
  }
};

class getSmgwAutodetectHandlerEntry final : public RuntimeEntry<ops::GetSmgwAutodetectHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::GetSmgwAutodetectParams) override {
    return ops::Respond<ops::GetSmgwAutodetectOK>(
        models::SmgwAutoState{runtime_->CertificateManager->GetSmgwAutodetect()});
  }
};

class setSmgwAutodetectHandlerEntry final : public RuntimeEntry<ops::SetSmgwAutodetectHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::SetSmgwAutodetectParams params) override {
    // Also a setting that could not be saved holds: the answer is its value.
    return ops::Respond<ops::SetSmgwAutodetectOK>(
        models::SmgwAutoState{runtime_->CertificateManager->SetSmgwAutodetect(params.Active)});
  }
};

// The challenge the PKI server's own 401 is passed on with.
constexpr const char* kBasicChallenge = "Basic";

class requestTLSCertEntry final : public RuntimeEntry<ops::RequestTLSCertHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::RequestTLSCertParams, ops::OptionalPrincipal principal) override {
    // Presence of credentials is checked first, so a request without them gets 401 with the Basic
    // challenge even when no PKI is set up.
    if (!principal) {
      return ops::Respond<ops::RequestTLSCertUnauthorized>(
          ops::RequestTLSCertUnauthorized().WithWWWAuthenticate(kBasicChallenge));
    }
    if (!runtime_->TlsPki) return ops::Respond<ops::RequestTLSCertInternalServerError>();
    const auto outcome =
        runtime_->TlsPki->RequestTlsClientCertificate(principal->Username, principal->Password);
    // outcome.error marks an exchange that gave no usable status; it answers 500 before the status
    // is looked at.
    if (outcome.error) return ops::Respond<ops::RequestTLSCertInternalServerError>();
    if (outcome.status == 200) return ops::Respond<ops::RequestTLSCertOK>();
    // Every status other than 200 is refused with 401, but only the PKI's own 401 carries the
    // Basic challenge: a 403 from the server becomes a 401 without WWW-Authenticate.
    ops::RequestTLSCertUnauthorized refused;
    if (outcome.status == 401) refused.SetWWWAuthenticate(kBasicChallenge);
    return ops::Respond<ops::RequestTLSCertUnauthorized>(std::move(refused));
  }
};

class renewTLSCertEntry final : public RuntimeEntry<ops::RenewTLSCertHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;
  ops::ResponderPtr Handle(ops::RenewTLSCertParams) override {
    // Without the PKI, renewal answers 403, where the request operation answers 500.
    if (!runtime_->TlsPki) return ops::Respond<ops::RenewTLSCertForbidden>();
    const auto outcome = runtime_->TlsPki->RequestTlsClientCertificate("", "");
    if (outcome.error) return ops::Respond<ops::RenewTLSCertInternalServerError>();
    if (outcome.status == 200) return ops::Respond<ops::RenewTLSCertOK>();
    // Any non-200 status, 401 included, is a 403 here, with no challenge.
    return ops::Respond<ops::RenewTLSCertForbidden>();
  }
};

}  // namespace

std::string CertificateData(X509* cert, const std::string& outform) {
  const auto der = crypto::brainpool::CertificateDer(cert);
  // Only the exact string "pem" selects PEM; "PEM", "der" or an empty outform all give the DER
  // bytes.
  if (outform != "pem") return LowerHex(der.data(), der.size());
  // The PEM text is hex-encoded too, byte by byte of its ASCII, so both forms answer hex: a
  // leading "-----" comes out as "2d2d2d2d2d".
  const std::string pem = crypto::pem::Encode("CERTIFICATE", der);
  return LowerHex(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size());
}

// Each factory makes a new entry holding a shared pointer to the same runtime.
std::shared_ptr<ops::ListCertificatesHandler> NewListCertificateHandler(RuntimePtr runtime) {
  return NewEntry<listCertificateEntry>(std::move(runtime));
}
std::shared_ptr<ops::GenerateCertificateHandler> NewGenerateCertificateHandler(RuntimePtr runtime) {
  return NewEntry<generateCertificateEntry>(std::move(runtime));
}
std::shared_ptr<ops::FetchCertificateHandler> NewFetchCertificateHandler(RuntimePtr runtime) {
  return NewEntry<fetchCertificateEntry>(std::move(runtime));
}
std::shared_ptr<ops::InfoCertificateHandler> NewInfoCertificateHandler(RuntimePtr runtime) {
  return NewEntry<infoCertificateEntry>(std::move(runtime));
}
std::shared_ptr<ops::DeleteCertificateHandler> NewDeleteCertificateHandler(RuntimePtr runtime) {
  return NewEntry<deleteCertificateEntry>(std::move(runtime));
}
std::shared_ptr<ops::GetSmgwAutodetectHandler> NewGetSmgwAutodetectHandler(RuntimePtr runtime) {
  return NewEntry<getSmgwAutodetectHandlerEntry>(std::move(runtime));
}
std::shared_ptr<ops::SetSmgwAutodetectHandler> NewSetSmgwAutodetectHandler(RuntimePtr runtime) {
  return NewEntry<setSmgwAutodetectHandlerEntry>(std::move(runtime));
}
std::shared_ptr<ops::RequestTLSCertHandler> NewRequestTLSCertHandler(RuntimePtr runtime) {
  return NewEntry<requestTLSCertEntry>(std::move(runtime));
}
std::shared_ptr<ops::RenewTLSCertHandler> NewRenewTLSCertHandler(RuntimePtr runtime) {
  return NewEntry<renewTLSCertEntry>(std::move(runtime));
}

}  // namespace orvane::control::handler
