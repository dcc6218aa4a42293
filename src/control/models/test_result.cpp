/*
 * Serializes and checks the outcome of one connection test through a constant schema that ToJson
 * and FromJson share.
 */
#include "control/models/test_result.h"

namespace orvane::control::models {

namespace {

// Details is the only OmitEmpty key, so a result with empty Details writes no details key.
constexpr RecordSchema kTestResultSchema("CommunicationTestResult",
                                         Field("dest_address",
                                               &CommunicationTestResult::DestAddress),
                                         OmitEmpty("details", &CommunicationTestResult::Details),
                                         Field("name", &CommunicationTestResult::Name),
                                         Field("success", &CommunicationTestResult::Success));

}  // namespace

// Unlike MultiplexProfile, the address gets only the uri format check, with no port or host rule.
ValidationResult CommunicationTestResult::Validate(const FormatRegistry& formats) const {
  return CollectFailures(CheckRequiredFormat(formats, "dest_address", kInBody, "uri", DestAddress),
                         CheckRequired("name", kInBody, Name),
                         CheckRequired("success", kInBody, Success));
}

Json CommunicationTestResult::ToJson() const { return kTestResultSchema.Write(*this); }

platform::error::Result<CommunicationTestResult> CommunicationTestResult::FromJson(
    const InputJson& json) {
  return kTestResultSchema.Read(json);
}

}  // namespace orvane::control::models
