#include "control/models/profile_state.h"

namespace orvane::control::models {

namespace {

constexpr std::string_view kIn = "body";

void ReadMuxStateFields(FieldReader& in, MultiplexProfileState& state) {
  in.Read("cls_key", state.ClsKey);
  in.Read("connectionsCount", state.ConnectionsCount);
  in.Read("currentConnections", state.CurrentConnections);
}

void ReadStateFields(FieldReader& in, CommunicationProfileState& state) {
  in.Read("active", state.Active);
  in.Read("connected", state.Connected);
  in.Read("mux_profile_states", state.MuxProfileStates);
  in.Read("session_timer", state.SessionTimer);
}

}  // namespace

ValidationResult MultiplexProfileState::Validate(const FormatRegistry&) const {
  FailureList failures;
  failures.Add(CheckRequired("cls_key", kIn, ClsKey));
  failures.Add(CheckRequired("connectionsCount", kIn, ConnectionsCount));
  failures.Add(CheckRequired("currentConnections", kIn, CurrentConnections));
  return std::move(failures).Finish();
}

Json MultiplexProfileState::ToJson() const {
  Json out = Json::object();
  PutField(out, "cls_key", ClsKey);
  PutField(out, "connectionsCount", ConnectionsCount);
  PutField(out, "currentConnections", CurrentConnections);
  return out;
}

platform::error::Result<MultiplexProfileState> MultiplexProfileState::FromJson(const Json& json) {
  return ReadRecord<MultiplexProfileState>(json, "MultiplexProfileState", ReadMuxStateFields);
}

std::string MultiplexProfileState::MarshalBinary() const { return DumpJson(ToJson()); }

platform::error::Result<MultiplexProfileState> MultiplexProfileState::UnmarshalBinary(
    std::string_view bytes) {
  return UnmarshalRecord<MultiplexProfileState>(bytes);
}

ValidationResult CommunicationProfileState::Validate(const FormatRegistry& formats) const {
  FailureList failures;
  for (const MultiplexProfileState& entry : MuxProfileStates) {
    if (auto failure = entry.Validate(formats)) {
      failures.Add(std::move(failure));
      break;
    }
  }
  return std::move(failures).Finish();
}

Json CommunicationProfileState::ToJson() const {
  Json out = Json::object();
  PutOmitEmpty(out, "active", Active);
  PutOmitEmpty(out, "connected", Connected);
  PutList(out, "mux_profile_states", MuxProfileStates);
  PutOmitEmpty(out, "session_timer", SessionTimer);
  return out;
}

platform::error::Result<CommunicationProfileState> CommunicationProfileState::FromJson(
    const Json& json) {
  return ReadRecord<CommunicationProfileState>(json, "CommunicationProfileState", ReadStateFields);
}

std::string CommunicationProfileState::MarshalBinary() const { return DumpJson(ToJson()); }

platform::error::Result<CommunicationProfileState> CommunicationProfileState::UnmarshalBinary(
    std::string_view bytes) {
  return UnmarshalRecord<CommunicationProfileState>(bytes);
}

}  // namespace orvane::control::models
