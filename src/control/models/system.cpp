/*
 * Gives the three system records of the REST API their JSON schemas and required-field checks.
 * Each record pairs one constant schema, used by both its ToJson and its FromJson, with a Validate
 * that marks every one of its fields as required. Principal has no code here.
 */
#include "control/models/system.h"

namespace orvane::control::models {

namespace {

// Holds the single key active.
constexpr RecordSchema kAutoStateSchema("SmgwAutoState", Field("active", &SmgwAutoState::Active));

// SystemInformation and SystemSettings both use the key smgwAddress, so the address appears under
// the same name in either record.
constexpr RecordSchema kInformationSchema("SystemInformation",
                                          Field("name", &SystemInformation::Name),
                                          Field("serial", &SystemInformation::Serial),
                                          Field("smgwAddress", &SystemInformation::SmgwAddress),
                                          Field("version", &SystemInformation::Version));

constexpr RecordSchema kSettingsSchema("SystemSettings",
                                       Field("smgwAddress", &SystemSettings::SmgwAddress));

}  // namespace

// Active is an optional, so a missing key is reported as required instead of being read as false.
ValidationResult SmgwAutoState::Validate(const FormatRegistry&) const {
  return CollectFailures(CheckRequired("active", kInBody, Active));
}

Json SmgwAutoState::ToJson() const { return kAutoStateSchema.Write(*this); }

platform::error::Result<SmgwAutoState> SmgwAutoState::FromJson(const InputJson& json) {
  return kAutoStateSchema.Read(json);
}

// Each of the four checks is evaluated, and its result is passed to CollectFailures.
ValidationResult SystemInformation::Validate(const FormatRegistry&) const {
  return CollectFailures(CheckRequired("name", kInBody, Name),
                         CheckRequired("serial", kInBody, Serial),
                         CheckRequired("smgwAddress", kInBody, SmgwAddress),
                         CheckRequired("version", kInBody, Version));
}

Json SystemInformation::ToJson() const { return kInformationSchema.Write(*this); }

platform::error::Result<SystemInformation> SystemInformation::FromJson(const InputJson& json) {
  return kInformationSchema.Read(json);
}

// The only check on settings is that the address is present; its form is not checked here.
ValidationResult SystemSettings::Validate(const FormatRegistry&) const {
  return CollectFailures(CheckRequired("smgwAddress", kInBody, SmgwAddress));
}

Json SystemSettings::ToJson() const { return kSettingsSchema.Write(*this); }

// Uses the same schema as ToJson, so the key is read as smgwAddress.
platform::error::Result<SystemSettings> SystemSettings::FromJson(const InputJson& json) {
  return kSettingsSchema.Read(json);
}

}  // namespace orvane::control::models
