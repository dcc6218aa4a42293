#include "control/models/test_result.h"

namespace orvane::control::models {

namespace {

constexpr std::string_view kIn = "body";

void ReadFields(FieldReader& in, CommunicationTestResult& result) {
  in.Read("dest_address", result.DestAddress);
  in.Read("details", result.Details);
  in.Read("name", result.Name);
  in.Read("success", result.Success);
}

}  // namespace

ValidationResult CommunicationTestResult::Validate(const FormatRegistry& formats) const {
  FailureList failures;
  failures.Add(DestAddress ? CheckFormat(formats, "dest_address", kIn, "uri", *DestAddress)
                           : Required("dest_address", kIn));
  failures.Add(CheckRequired("name", kIn, Name));
  failures.Add(CheckRequired("success", kIn, Success));
  return std::move(failures).Finish();
}

Json CommunicationTestResult::ToJson() const {
  Json out = Json::object();
  PutField(out, "dest_address", DestAddress);
  PutOmitEmpty(out, "details", Details);
  PutField(out, "name", Name);
  PutField(out, "success", Success);
  return out;
}

platform::error::Result<CommunicationTestResult> CommunicationTestResult::FromJson(
    const Json& json) {
  return ReadRecord<CommunicationTestResult>(json, "CommunicationTestResult", ReadFields);
}

std::string CommunicationTestResult::MarshalBinary() const { return DumpJson(ToJson()); }

platform::error::Result<CommunicationTestResult> CommunicationTestResult::UnmarshalBinary(
    std::string_view bytes) {
  return UnmarshalRecord<CommunicationTestResult>(bytes);
}

}  // namespace orvane::control::models
