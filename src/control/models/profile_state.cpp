#include "control/models/profile_state.h"

namespace orvane::control::models {

namespace {

constexpr RecordSchema kMuxStateSchema(
    "MultiplexProfileState", Field("cls_key", &MultiplexProfileState::ClsKey),
    Field("connectionsCount", &MultiplexProfileState::ConnectionsCount),
    Field("currentConnections", &MultiplexProfileState::CurrentConnections));

constexpr RecordSchema kStateSchema(
    "CommunicationProfileState", OmitEmpty("active", &CommunicationProfileState::Active),
    OmitEmpty("connected", &CommunicationProfileState::Connected),
    Field("mux_profile_states", &CommunicationProfileState::MuxProfileStates),
    OmitEmpty("session_timer", &CommunicationProfileState::SessionTimer));

}  // namespace

ValidationResult MultiplexProfileState::Validate(const FormatRegistry&) const {
  FailureList failures;
  failures.Add(CheckRequired("cls_key", kInBody, ClsKey));
  failures.Add(CheckRequired("connectionsCount", kInBody, ConnectionsCount));
  failures.Add(CheckRequired("currentConnections", kInBody, CurrentConnections));
  return std::move(failures).Finish();
}

Json MultiplexProfileState::ToJson() const { return kMuxStateSchema.Write(*this); }

platform::error::Result<MultiplexProfileState> MultiplexProfileState::FromJson(const Json& json) {
  return kMuxStateSchema.Read(json);
}

ValidationResult CommunicationProfileState::Validate(const FormatRegistry& formats) const {
  FailureList failures;
  failures.Add(FirstFailure(MuxProfileStates, formats));
  return std::move(failures).Finish();
}

Json CommunicationProfileState::ToJson() const { return kStateSchema.Write(*this); }

platform::error::Result<CommunicationProfileState> CommunicationProfileState::FromJson(
    const Json& json) {
  return kStateSchema.Read(json);
}

}  // namespace orvane::control::models
