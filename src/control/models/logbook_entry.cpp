/*
 * Binds LogbookEntry to its JSON form through one constant schema and checks its required fields.
 * ToJson and FromJson both go through kLogbookEntrySchema, so the key names and their order are
 * defined only here.
 */
#include "control/models/logbook_entry.h"

namespace orvane::control::models {

namespace {

// Keys are listed in the order they are written. Only recordNumber is wrapped in OmitEmpty, so
// changing or reordering a name here changes the stored and returned JSON.
constexpr RecordSchema kLogbookEntrySchema(
    "LogbookEntry", Field("dateTime", &LogbookEntry::DateTime),
    Field("eventType", &LogbookEntry::EventType), Field("level", &LogbookEntry::Level),
    Field("message", &LogbookEntry::Message), Field("outcome", &LogbookEntry::Outcome),
    OmitEmpty("recordNumber", &LogbookEntry::RecordNumber),
    Field("subjectIdentity", &LogbookEntry::SubjectIdentity));

}  // namespace

ValidationResult LogbookEntry::Validate(const FormatRegistry&) const {
  // A parsed Timestamp is always a valid date-time; only its presence is open.
  return CollectFailures(CheckRequired("dateTime", kInBody, DateTime),
                         CheckRequired("eventType", kInBody, EventType),
                         CheckRequiredEnum("level", kInBody, Level, kLevels),
                         CheckRequired("message", kInBody, Message),
                         CheckRequiredEnum("outcome", kInBody, Outcome, kOutcomes),
                         CheckRequired("subjectIdentity", kInBody, SubjectIdentity));
}

Json LogbookEntry::ToJson() const { return kLogbookEntrySchema.Write(*this); }

// Reads through the same schema that ToJson writes with, so a written entry is read back by the
// same key names.
platform::error::Result<LogbookEntry> LogbookEntry::FromJson(const InputJson& json) {
  return kLogbookEntrySchema.Read(json);
}

}  // namespace orvane::control::models
