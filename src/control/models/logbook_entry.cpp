#include "control/models/logbook_entry.h"

namespace orvane::control::models {

namespace {

constexpr RecordSchema kSchema("LogbookEntry", Field("dateTime", &LogbookEntry::DateTime),
                               Field("eventType", &LogbookEntry::EventType),
                               Field("level", &LogbookEntry::Level),
                               Field("message", &LogbookEntry::Message),
                               Field("outcome", &LogbookEntry::Outcome),
                               OmitEmpty("recordNumber", &LogbookEntry::RecordNumber),
                               Field("subjectIdentity", &LogbookEntry::SubjectIdentity));

}  // namespace

ValidationResult LogbookEntry::Validate(const FormatRegistry&) const {
  FailureList failures;
  // A parsed Timestamp is always a valid date-time; only its presence is open.
  failures.Add(CheckRequired("dateTime", kInBody, DateTime));
  failures.Add(CheckRequired("eventType", kInBody, EventType));
  failures.Add(CheckRequiredEnum("level", kInBody, Level, kLevels));
  failures.Add(CheckRequired("message", kInBody, Message));
  failures.Add(CheckRequiredEnum("outcome", kInBody, Outcome, kOutcomes));
  failures.Add(CheckRequired("subjectIdentity", kInBody, SubjectIdentity));
  return std::move(failures).Finish();
}

Json LogbookEntry::ToJson() const { return kSchema.Write(*this); }

platform::error::Result<LogbookEntry> LogbookEntry::FromJson(const Json& json) {
  return kSchema.Read(json);
}

}  // namespace orvane::control::models
