#include "control/models/certificate.h"

namespace orvane::control::models {

namespace {

constexpr std::string_view kIn = "body";

void ReadProfileFields(FieldReader& in, CertificateProfile& profile) {
  in.Read("alias", profile.Alias);
  in.Read("cert_data", profile.CertData);
}

void ReadInfoFields(FieldReader& in, CertificateInfo& info) {
  in.Read("alias", info.Alias);
  in.Read("cert_info", info.CertInfo);
}

ValidationResult ValidateAlias(const std::optional<std::string>& alias) {
  return alias ? CheckNamePattern("alias", kIn, *alias) : Required("alias", kIn);
}

}  // namespace

ValidationResult CertificateProfile::Validate(const FormatRegistry&) const {
  FailureList failures;
  failures.Add(ValidateAlias(Alias));
  failures.Add(CheckRequired("cert_data", kIn, CertData));
  return std::move(failures).Finish();
}

Json CertificateProfile::ToJson() const {
  Json out = Json::object();
  PutField(out, "alias", Alias);
  PutField(out, "cert_data", CertData);
  return out;
}

platform::error::Result<CertificateProfile> CertificateProfile::FromJson(const Json& json) {
  return ReadRecord<CertificateProfile>(json, "CertificateProfile", ReadProfileFields);
}

std::string CertificateProfile::MarshalBinary() const { return DumpJson(ToJson()); }

platform::error::Result<CertificateProfile> CertificateProfile::UnmarshalBinary(
    std::string_view bytes) {
  return UnmarshalRecord<CertificateProfile>(bytes);
}

ValidationResult CertificateInfo::Validate(const FormatRegistry&) const {
  FailureList failures;
  failures.Add(ValidateAlias(Alias));
  failures.Add(CheckRequired("cert_info", kIn, CertInfo));
  return std::move(failures).Finish();
}

Json CertificateInfo::ToJson() const {
  Json out = Json::object();
  PutField(out, "alias", Alias);
  PutField(out, "cert_info", CertInfo);
  return out;
}

platform::error::Result<CertificateInfo> CertificateInfo::FromJson(const Json& json) {
  return ReadRecord<CertificateInfo>(json, "CertificateInfo", ReadInfoFields);
}

std::string CertificateInfo::MarshalBinary() const { return DumpJson(ToJson()); }

platform::error::Result<CertificateInfo> CertificateInfo::UnmarshalBinary(std::string_view bytes) {
  return UnmarshalRecord<CertificateInfo>(bytes);
}

}  // namespace orvane::control::models
