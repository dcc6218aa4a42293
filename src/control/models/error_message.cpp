/*
 * Serialises the error body through one schema shared by writing and reading; Validate imposes no
 * rules, so any body read back passes.
 */
#include "control/models/error_message.h"

namespace orvane::control::models {

namespace {

// details uses Field, so an empty vector counts as holding nothing and is written as null rather
// than [].
constexpr RecordSchema kErrorMessageSchema("ErrorMessage", OmitEmpty("code", &ErrorMessage::Code),
                                           Field("details", &ErrorMessage::Details),
                                           OmitEmpty("message", &ErrorMessage::Message));

}  // namespace

ValidationResult ErrorMessage::Validate(const FormatRegistry&) const { return std::nullopt; }

Json ErrorMessage::ToJson() const { return kErrorMessageSchema.Write(*this); }

platform::error::Result<ErrorMessage> ErrorMessage::FromJson(const InputJson& json) {
  return kErrorMessageSchema.Read(json);
}

}  // namespace orvane::control::models
