/*
 * Serializes and validates the run-time state records of a communication profile.
 * CommunicationProfileState nests its MultiplexProfileState entries under mux_profile_states. Its
 * Validate defers to the entries' own Validate through FirstFailure, so the outer record has no
 * checks of its own.
 */
#include "control/models/profile_state.h"

namespace orvane::control::models {

namespace {

// The key names mix snake case and camel case and are written exactly as given here.
constexpr RecordSchema kMuxStateSchema(
    "MultiplexProfileState", Field("cls_key", &MultiplexProfileState::ClsKey),
    Field("connectionsCount", &MultiplexProfileState::ConnectionsCount),
    Field("currentConnections", &MultiplexProfileState::CurrentConnections));

// Active, Connected and SessionTimer use OmitEmpty, while mux_profile_states is a plain Field, so
// even an empty state carries that key.
constexpr RecordSchema kStateSchema(
    "CommunicationProfileState", OmitEmpty("active", &CommunicationProfileState::Active),
    OmitEmpty("connected", &CommunicationProfileState::Connected),
    Field("mux_profile_states", &CommunicationProfileState::MuxProfileStates),
    OmitEmpty("session_timer", &CommunicationProfileState::SessionTimer));

}  // namespace

ValidationResult MultiplexProfileState::Validate(const FormatRegistry&) const {
  return CollectFailures(CheckRequired("cls_key", kInBody, ClsKey),
                         CheckRequired("connectionsCount", kInBody, ConnectionsCount),
                         CheckRequired("currentConnections", kInBody, CurrentConnections));
}

Json MultiplexProfileState::ToJson() const { return kMuxStateSchema.Write(*this); }

platform::error::Result<MultiplexProfileState> MultiplexProfileState::FromJson(
    const InputJson& json) {
  return kMuxStateSchema.Read(json);
}

// Only the entries of MuxProfileStates are checked. Active, Connected and SessionTimer may hold
// any value.
ValidationResult CommunicationProfileState::Validate(const FormatRegistry& formats) const {
  return CollectFailures(FirstFailure(MuxProfileStates, formats));
}

Json CommunicationProfileState::ToJson() const { return kStateSchema.Write(*this); }

platform::error::Result<CommunicationProfileState> CommunicationProfileState::FromJson(
    const InputJson& json) {
  return kStateSchema.Read(json);
}

}  // namespace orvane::control::models
