/*
 * Validates, keys and serializes a multiplex profile. Key and IsSame both build the joined text
 * with MuxKey, so an endpoint is matched by comparing strings. Validate checks each field and then
 * calls ValidateEx. ValidateEx parses dest_address with ParseRequestUri, reads its host and port,
 * and picks the port rule from IsActive.
 */
#include "control/models/multiplex_profile.h"

#include "control/models/enums.h"
#include "control/models/uri.h"
#include "platform/net/port.h"

namespace orvane::control::models {

namespace {

// Passed to CheckLength as the upper limit for both cls_id and cls_type, with 1 as the lower
// limit.
constexpr std::int64_t kMaxClsLength = 200;

constexpr RecordSchema kMultiplexProfileSchema(
    "MultiplexProfile", Field("cls_id", &MultiplexProfile::ClsID),
    Field("cls_type", &MultiplexProfile::ClsType), Field("conn_type", &MultiplexProfile::ConnType),
    Field("dest_address", &MultiplexProfile::DestAddress),
    OmitEmpty("ext_cert", &MultiplexProfile::ExtCert),
    OmitEmpty("int_cert", &MultiplexProfile::IntCert));

// Checks presence, then length, then the pattern, and returns at the first failing step, so a
// too-long text is never matched against the pattern.
ValidationResult ValidateClsType(const std::optional<std::string>& cls_type) {
  if (!cls_type) return Required("cls_type", kInBody);
  if (auto failure = CheckLength("cls_type", kInBody, *cls_type, 1, kMaxClsLength)) return failure;
  if (!MatchesClsTypePattern(*cls_type)) {
    return PatternMismatch("cls_type", kInBody, kClsTypePattern);
  }
  return std::nullopt;
}

}  // namespace

// Example: MuxKey("A", "7") gives "A|7". Nothing is escaped, so a "|" inside either part cannot be
// told apart from the separator.
std::string MuxKey(std::string_view cls_type, std::string_view cls_id) {
  std::string key(cls_type);
  key += '|';
  key += cls_id;
  return key;
}

// An absent type or id counts as empty, so a profile with neither gives "|".
std::string MultiplexProfile::Key() const {
  return MuxKey(ClsType.value_or(""), ClsID.value_or(""));
}

bool MultiplexProfile::IsSame(std::string_view cls_type, std::string_view cls_id) const {
  return Key() == MuxKey(cls_type, cls_id);
}

// An absent ConnType counts as not active, so ValidateEx checks its port as one to dial.
bool MultiplexProfile::IsActive() const {
  return ConnType && (*ConnType == kConnActive || *ConnType == kConnActiveFtp ||
                      *ConnType == kConnActiveHttpsProxy);
}

// Every argument is evaluated before CollectFailures receives it, so ValidateEx runs even when
// dest_address has already failed its uri format check.
ValidationResult MultiplexProfile::Validate(const FormatRegistry& formats) const {
  return CollectFailures(ClsID ? CheckLength("cls_id", kInBody, *ClsID, 1, kMaxClsLength)
                               : Required("cls_id", kInBody),
                         ValidateClsType(ClsType),
                         CheckRequiredEnum("conn_type", kInBody, ConnType, kConnTypes),
                         CheckRequiredFormat(formats, "dest_address", kInBody, "uri", DestAddress),
                         ValidateEx(formats));
}

ValidationResult MultiplexProfile::ValidateEx(const FormatRegistry&) const {
  if (!DestAddress) return std::nullopt;
  const auto uri = ParseRequestUri(*DestAddress);
  if (!uri) return PatternMismatch("dest_address", kInBody, "URI scheme://host:port");
  // Covers both a missing colon and a trailing colon, since SplitHostPort leaves the port empty in
  // either case.
  if (uri->Port().empty()) {
    return PatternMismatch("dest_address", kInBody, "URI scheme://<host>:port");
  }
  // A plain passive channel dials this address, so it needs a host; the other
  // types accept an empty one (an active channel listens on every address).
  if (ConnType == kConnPassive && uri->Hostname().empty()) {
    return PatternMismatch("dest_address", kInBody, "URI scheme://host:port");
  }
  // A passive channel dials its destination, an active one listens on it.
  const auto use = IsActive() ? platform::net::PortUse::kListen : platform::net::PortUse::kDial;
  if (const auto port = platform::net::ParsePort(uri->Port(), use); !port) {
    return InvalidPort("dest_address", kInBody, port.error().Text());
  }
  return std::nullopt;
}

Json MultiplexProfile::ToJson() const { return kMultiplexProfileSchema.Write(*this); }

platform::error::Result<MultiplexProfile> MultiplexProfile::FromJson(const InputJson& json) {
  return kMultiplexProfileSchema.Read(json);
}

}  // namespace orvane::control::models
