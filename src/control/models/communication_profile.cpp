#include "control/models/communication_profile.h"

#include <algorithm>

#include "control/models/enums.h"
#include "control/models/uri.h"

namespace orvane::control::models {

namespace {

constexpr std::string_view kIn = "body";
constexpr std::int64_t kMinRetryTimes = 1;
constexpr std::int64_t kMaxRetryTimes = 5;

void ReadFields(FieldReader& in, CommunicationProfile& profile) {
  in.Read("han_peer", profile.HanPeer);
  in.Read("local_peer", profile.LocalPeer);
  in.Read("mux_profiles", profile.MuxProfiles);
  in.Read("name", profile.Name);
  in.Read("retry_times", profile.RetryTimes);
  in.Read("start_type", profile.StartType);
  in.Read("state", profile.State);
  in.Read("use_for_ntp", profile.UseForNtp);
}

bool StartTypeIn(const std::optional<std::string>& start_type,
                 std::initializer_list<std::string_view> types) {
  return start_type && std::find(types.begin(), types.end(), *start_type) != types.end();
}

ValidationResult ValidatePeer(std::string_view name, const std::optional<CommunicationPeer>& peer,
                              const FormatRegistry& formats) {
  if (!peer) return Required(name, kIn);
  return peer->Validate(formats);
}

ValidationResult ValidateRetryTimes(const std::optional<std::vector<std::int32_t>>& retry_times) {
  if (!retry_times) return Required("retry_times", kIn);
  const auto count = static_cast<std::int64_t>(retry_times->size());
  if (count < kMinRetryTimes) return TooFewItems("retry_times", kIn, kMinRetryTimes);
  if (count > kMaxRetryTimes) return TooManyItems("retry_times", kIn, kMaxRetryTimes);
  return std::nullopt;
}

}  // namespace

bool CommunicationProfile::IsTls() const {
  return StartTypeIn(StartType,
                     {kStartTlsManual, kStartTlsAuto, kStartTlsMuxManual, kStartTlsMuxAuto});
}

bool CommunicationProfile::IsMultiplex() const {
  return StartTypeIn(StartType,
                     {kStartMuxManual, kStartMuxAuto, kStartTlsMuxManual, kStartTlsMuxAuto});
}

bool CommunicationProfile::IsAutoStart() const {
  return StartTypeIn(StartType, {kStartAuto, kStartMuxAuto, kStartTlsAuto, kStartTlsMuxAuto});
}

const MultiplexProfile* CommunicationProfile::FetchMuxProfile(std::string_view cls_type) const {
  for (const MultiplexProfile& profile : MuxProfiles) {
    if (profile.ClsType == cls_type) return &profile;
  }
  return nullptr;
}

ValidationResult CommunicationProfile::Validate(const FormatRegistry& formats) const {
  FailureList failures;
  failures.Add(ValidatePeer("han_peer", HanPeer, formats));
  failures.Add(ValidatePeer("local_peer", LocalPeer, formats));
  for (const MultiplexProfile& profile : MuxProfiles) {
    if (auto failure = profile.Validate(formats)) {
      failures.Add(std::move(failure));
      break;
    }
  }
  failures.Add(Name ? CheckNamePattern("name", kIn, *Name) : Required("name", kIn));
  failures.Add(ValidateRetryTimes(RetryTimes));
  failures.Add(StartType ? CheckEnum("start_type", kIn, *StartType, kStartTypes)
                         : Required("start_type", kIn));
  if (State) failures.Add(State->Validate(formats));
  failures.Add(ValidateEx(formats));
  return std::move(failures).Finish();
}

ValidationResult CommunicationProfile::ValidateEx(const FormatRegistry& formats) const {
  if (HanPeer) {
    if (HanPeer->IntCert.empty()) return Required("int_cert", "han_peer");
    if (HanPeer->ExtCert.empty()) return Required("ext_cert", "han_peer");
  }
  if (!IsMultiplex()) return std::nullopt;

  FailureList failures;
  for (const MultiplexProfile& profile : MuxProfiles) failures.Add(profile.Validate(formats));

  // Active entries listen locally: two of them on one port cannot both run.
  std::vector<std::string> ports;
  for (const MultiplexProfile& profile : MuxProfiles) {
    if (!profile.IsActive() || !profile.DestAddress) continue;
    const auto uri = ParseRequestUri(*profile.DestAddress);
    if (!uri) continue;
    std::string port = uri->Port();
    if (std::find(ports.begin(), ports.end(), port) != ports.end()) {
      failures.Add(Duplicates(port, "mux_profiles"));
    } else {
      ports.push_back(std::move(port));
    }
  }
  return std::move(failures).Finish();
}

Json CommunicationProfile::ToJson() const {
  Json out = Json::object();
  PutField(out, "han_peer", HanPeer);
  PutField(out, "local_peer", LocalPeer);
  PutList(out, "mux_profiles", MuxProfiles);
  PutField(out, "name", Name);
  PutField(out, "retry_times", RetryTimes);
  PutField(out, "start_type", StartType);
  PutOmitEmpty(out, "state", State);
  PutOmitEmpty(out, "use_for_ntp", UseForNtp);
  return out;
}

platform::error::Result<CommunicationProfile> CommunicationProfile::FromJson(const Json& json) {
  return ReadRecord<CommunicationProfile>(json, "CommunicationProfile", ReadFields);
}

std::string CommunicationProfile::MarshalBinary() const { return DumpJson(ToJson()); }

platform::error::Result<CommunicationProfile> CommunicationProfile::UnmarshalBinary(
    std::string_view bytes) {
  return UnmarshalRecord<CommunicationProfile>(bytes);
}

}  // namespace orvane::control::models
