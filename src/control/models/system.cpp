#include "control/models/system.h"

namespace orvane::control::models {

namespace {

constexpr std::string_view kIn = "body";

void ReadAutoStateFields(FieldReader& in, SmgwAutoState& state) { in.Read("active", state.Active); }

void ReadInformationFields(FieldReader& in, SystemInformation& info) {
  in.Read("name", info.Name);
  in.Read("serial", info.Serial);
  in.Read("smgwAddress", info.SmgwAddress);
  in.Read("version", info.Version);
}

void ReadSettingsFields(FieldReader& in, SystemSettings& settings) {
  in.Read("smgwAddress", settings.SmgwAddress);
}

}  // namespace

ValidationResult SmgwAutoState::Validate(const FormatRegistry&) const {
  FailureList failures;
  failures.Add(CheckRequired("active", kIn, Active));
  return std::move(failures).Finish();
}

Json SmgwAutoState::ToJson() const {
  Json out = Json::object();
  PutField(out, "active", Active);
  return out;
}

platform::error::Result<SmgwAutoState> SmgwAutoState::FromJson(const Json& json) {
  return ReadRecord<SmgwAutoState>(json, "SmgwAutoState", ReadAutoStateFields);
}

std::string SmgwAutoState::MarshalBinary() const { return DumpJson(ToJson()); }

platform::error::Result<SmgwAutoState> SmgwAutoState::UnmarshalBinary(std::string_view bytes) {
  return UnmarshalRecord<SmgwAutoState>(bytes);
}

ValidationResult SystemInformation::Validate(const FormatRegistry&) const {
  FailureList failures;
  failures.Add(CheckRequired("name", kIn, Name));
  failures.Add(CheckRequired("serial", kIn, Serial));
  failures.Add(CheckRequired("smgwAddress", kIn, SmgwAddress));
  failures.Add(CheckRequired("version", kIn, Version));
  return std::move(failures).Finish();
}

Json SystemInformation::ToJson() const {
  Json out = Json::object();
  PutField(out, "name", Name);
  PutField(out, "serial", Serial);
  PutField(out, "smgwAddress", SmgwAddress);
  PutField(out, "version", Version);
  return out;
}

platform::error::Result<SystemInformation> SystemInformation::FromJson(const Json& json) {
  return ReadRecord<SystemInformation>(json, "SystemInformation", ReadInformationFields);
}

std::string SystemInformation::MarshalBinary() const { return DumpJson(ToJson()); }

platform::error::Result<SystemInformation> SystemInformation::UnmarshalBinary(
    std::string_view bytes) {
  return UnmarshalRecord<SystemInformation>(bytes);
}

ValidationResult SystemSettings::Validate(const FormatRegistry&) const {
  FailureList failures;
  failures.Add(CheckRequired("smgwAddress", kIn, SmgwAddress));
  return std::move(failures).Finish();
}

Json SystemSettings::ToJson() const {
  Json out = Json::object();
  PutField(out, "smgwAddress", SmgwAddress);
  return out;
}

platform::error::Result<SystemSettings> SystemSettings::FromJson(const Json& json) {
  return ReadRecord<SystemSettings>(json, "SystemSettings", ReadSettingsFields);
}

std::string SystemSettings::MarshalBinary() const { return DumpJson(ToJson()); }

platform::error::Result<SystemSettings> SystemSettings::UnmarshalBinary(std::string_view bytes) {
  return UnmarshalRecord<SystemSettings>(bytes);
}

}  // namespace orvane::control::models
