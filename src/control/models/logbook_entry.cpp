#include "control/models/logbook_entry.h"

namespace orvane::control::models {

namespace {

void ReadFields(FieldReader& in, LogbookEntry& entry) {
  in.Read("dateTime", entry.DateTime);
  in.Read("eventType", entry.EventType);
  in.Read("level", entry.Level);
  in.Read("message", entry.Message);
  in.Read("outcome", entry.Outcome);
  in.Read("recordNumber", entry.RecordNumber);
  in.Read("subjectIdentity", entry.SubjectIdentity);
}

}  // namespace

ValidationResult LogbookEntry::Validate(const FormatRegistry&) const {
  constexpr std::string_view in = "body";
  FailureList failures;
  // A parsed Timestamp is always a valid date-time; only its presence is open.
  failures.Add(CheckRequired("dateTime", in, DateTime));
  failures.Add(CheckRequired("eventType", in, EventType));
  failures.Add(Level ? CheckEnum("level", in, *Level, kLevels) : Required("level", in));
  failures.Add(CheckRequired("message", in, Message));
  failures.Add(Outcome ? CheckEnum("outcome", in, *Outcome, kOutcomes) : Required("outcome", in));
  failures.Add(CheckRequired("subjectIdentity", in, SubjectIdentity));
  return std::move(failures).Finish();
}

Json LogbookEntry::ToJson() const {
  Json out = Json::object();
  PutField(out, "dateTime", DateTime);
  PutField(out, "eventType", EventType);
  PutField(out, "level", Level);
  PutField(out, "message", Message);
  PutField(out, "outcome", Outcome);
  PutOmitEmpty(out, "recordNumber", RecordNumber);
  PutField(out, "subjectIdentity", SubjectIdentity);
  return out;
}

platform::error::Result<LogbookEntry> LogbookEntry::FromJson(const Json& json) {
  return ReadRecord<LogbookEntry>(json, "LogbookEntry", ReadFields);
}

std::string LogbookEntry::MarshalBinary() const { return DumpJson(ToJson()); }

platform::error::Result<LogbookEntry> LogbookEntry::UnmarshalBinary(std::string_view bytes) {
  return UnmarshalRecord<LogbookEntry>(bytes);
}

}  // namespace orvane::control::models
