#include "control/models/error_message.h"

namespace orvane::control::models {

namespace {

void ReadFields(FieldReader& in, ErrorMessage& message) {
  in.Read("code", message.Code);
  in.Read("details", message.Details);
  in.Read("message", message.Message);
}

}  // namespace

ValidationResult ErrorMessage::Validate(const FormatRegistry&) const { return std::nullopt; }

Json ErrorMessage::ToJson() const {
  Json out = Json::object();
  PutOmitEmpty(out, "code", Code);
  PutList(out, "details", Details);
  PutOmitEmpty(out, "message", Message);
  return out;
}

platform::error::Result<ErrorMessage> ErrorMessage::FromJson(const Json& json) {
  return ReadRecord<ErrorMessage>(json, "ErrorMessage", ReadFields);
}

std::string ErrorMessage::MarshalBinary() const { return DumpJson(ToJson()); }

platform::error::Result<ErrorMessage> ErrorMessage::UnmarshalBinary(std::string_view bytes) {
  return UnmarshalRecord<ErrorMessage>(bytes);
}

}  // namespace orvane::control::models
