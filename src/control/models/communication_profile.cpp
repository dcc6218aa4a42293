/*
 * Holds the rules of a communication profile and its start-type queries. Each trait is decided by
 * membership of the start type in a small group of kStartTypes, so a missing or unknown start type
 * is neither TLS, multiplex nor automatic. Validate gathers the failures of every field in key
 * order and then ValidateEx. ValidateEx demands the HAN peer's two certificates. For multiplex
 * start types only, it also checks every multiplex profile and that no two active ones listen on
 * one port.
 */
#include "control/models/communication_profile.h"

#include <algorithm>

#include "control/models/enums.h"
#include "control/models/uri.h"

namespace orvane::control::models {

namespace {

// retry_times must hold between 1 and 5 entries: [] fails as too few, and six entries fail as too
// many.
constexpr std::int64_t kMinRetryTimes = 1;
constexpr std::int64_t kMaxRetryTimes = 5;

constexpr RecordSchema kCommunicationProfileSchema(
    "CommunicationProfile", Field("han_peer", &CommunicationProfile::HanPeer),
    Field("local_peer", &CommunicationProfile::LocalPeer),
    Field("mux_profiles", &CommunicationProfile::MuxProfiles),
    Field("name", &CommunicationProfile::Name),
    Field("retry_times", &CommunicationProfile::RetryTimes),
    Field("start_type", &CommunicationProfile::StartType),
    OmitEmpty("state", &CommunicationProfile::State),
    OmitEmpty("use_for_ntp", &CommunicationProfile::UseForNtp));

bool StartTypeIn(const std::optional<std::string>& start_type,
                 std::initializer_list<std::string_view> types) {
  // False when the start type is absent, so every trait query answers false then.
  return start_type && std::find(types.begin(), types.end(), *start_type) != types.end();
}

ValidationResult ValidatePeer(std::string_view name, const std::optional<CommunicationPeer>& peer,
                              const FormatRegistry& formats) {
  // A missing peer is reported as required; a present one runs its own Validate, which includes
  // its ValidateEx.
  if (!peer) return Required(name, kInBody);
  return peer->Validate(formats);
}

ValidationResult ValidateRetryTimes(const std::optional<std::vector<std::int32_t>>& retry_times) {
  if (!retry_times) return Required("retry_times", kInBody);
  const auto count = static_cast<std::int64_t>(retry_times->size());
  if (count < kMinRetryTimes) return TooFewItems("retry_times", kInBody, kMinRetryTimes);
  if (count > kMaxRetryTimes) return TooManyItems("retry_times", kInBody, kMaxRetryTimes);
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

const std::vector<MultiplexProfile>& CommunicationProfile::MuxProfileList() const {
  // A function-local static, so the returned reference stays valid when MuxProfiles holds no list.
  static const std::vector<MultiplexProfile> kNone;
  return MuxProfiles ? *MuxProfiles : kNone;
}

// The pointer aims into MuxProfiles and stays valid only while the profile and its list are
// unchanged.
const MultiplexProfile* CommunicationProfile::FetchMuxProfile(std::string_view cls_type) const {
  for (const MultiplexProfile& profile : MuxProfileList()) {
    if (profile.ClsType == cls_type) return &profile;
  }
  return nullptr;
}

ValidationResult CommunicationProfile::Validate(const FormatRegistry& formats) const {
  return CollectFailures(
      ValidatePeer("han_peer", HanPeer, formats), ValidatePeer("local_peer", LocalPeer, formats),
      FirstFailure(MuxProfileList(), formats), CheckRequiredNamePattern("name", kInBody, Name),
      ValidateRetryTimes(RetryTimes),
      CheckRequiredEnum("start_type", kInBody, StartType, kStartTypes),
      State ? State->Validate(formats) : std::nullopt, ValidateEx(formats));
}

ValidationResult CommunicationProfile::ValidateEx(const FormatRegistry& formats) const {
  if (HanPeer) {
    // Checked before the multiplex test, so it applies to every start type; only the first missing
    // certificate is reported, int_cert before ext_cert.
    if (HanPeer->IntCert.empty()) return Required("int_cert", "han_peer");
    if (HanPeer->ExtCert.empty()) return Required("ext_cert", "han_peer");
  }
  if (!IsMultiplex()) return std::nullopt;

  FailureList failures;
  for (const MultiplexProfile& profile : MuxProfileList()) failures.Add(profile.Validate(formats));

  // Active entries listen locally: two of them on one port cannot both run.
  std::vector<std::string> ports;
  for (const MultiplexProfile& profile : MuxProfileList()) {
    // Inactive entries, entries without an address and addresses that fail to parse are skipped.
    // Example: active entries on ports 8080, 8080 and 9000 record 8080, add one Duplicates failure
    // for the second entry, then record 9000.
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

Json CommunicationProfile::ToJson() const { return kCommunicationProfileSchema.Write(*this); }

platform::error::Result<CommunicationProfile> CommunicationProfile::FromJson(
    const InputJson& json) {
  return kCommunicationProfileSchema.Read(json);
}

}  // namespace orvane::control::models
