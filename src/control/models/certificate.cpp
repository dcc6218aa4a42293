/*
 * Gives the two certificate records their JSON form and their rules through one schema each, so
 * ToJson and FromJson share the same key list and order. Both keys of each record are written as
 * null when absent. Validation collects the alias check and the required data check together.
 */
#include "control/models/certificate.h"

namespace orvane::control::models {

namespace {

constexpr RecordSchema kProfileSchema("CertificateProfile",
                                      Field("alias", &CertificateProfile::Alias),
                                      Field("cert_data", &CertificateProfile::CertData));

constexpr RecordSchema kInfoSchema("CertificateInfo", Field("alias", &CertificateInfo::Alias),
                                   Field("cert_info", &CertificateInfo::CertInfo));

}  // namespace

// The format registry is not used: alias must be present and match the name pattern, and cert_data
// need only be present, its hex form is not checked.
ValidationResult CertificateProfile::Validate(const FormatRegistry&) const {
  return CollectFailures(CheckRequiredNamePattern("alias", kInBody, Alias),
                         CheckRequired("cert_data", kInBody, CertData));
}

Json CertificateProfile::ToJson() const { return kProfileSchema.Write(*this); }

platform::error::Result<CertificateProfile> CertificateProfile::FromJson(const InputJson& json) {
  return kProfileSchema.Read(json);
}

ValidationResult CertificateInfo::Validate(const FormatRegistry&) const {
  return CollectFailures(CheckRequiredNamePattern("alias", kInBody, Alias),
                         CheckRequired("cert_info", kInBody, CertInfo));
}

Json CertificateInfo::ToJson() const { return kInfoSchema.Write(*this); }

platform::error::Result<CertificateInfo> CertificateInfo::FromJson(const InputJson& json) {
  return kInfoSchema.Read(json);
}

}  // namespace orvane::control::models
