#include "control/models/multiplex_profile.h"

#include "control/models/enums.h"
#include "control/models/uri.h"

namespace orvane::control::models {

namespace {

constexpr std::string_view kIn = "body";
constexpr std::int64_t kMaxClsLength = 200;

void ReadFields(FieldReader& in, MultiplexProfile& profile) {
  in.Read("cls_id", profile.ClsID);
  in.Read("cls_type", profile.ClsType);
  in.Read("conn_type", profile.ConnType);
  in.Read("dest_address", profile.DestAddress);
  in.Read("ext_cert", profile.ExtCert);
  in.Read("int_cert", profile.IntCert);
}

ValidationResult ValidateClsType(const std::optional<std::string>& cls_type) {
  if (!cls_type) return Required("cls_type", kIn);
  if (auto failure = CheckLength("cls_type", kIn, *cls_type, 1, kMaxClsLength)) return failure;
  if (!MatchesClsTypePattern(*cls_type)) return PatternMismatch("cls_type", kIn, kClsTypePattern);
  return std::nullopt;
}

}  // namespace

std::string MuxKey(std::string_view cls_type, std::string_view cls_id) {
  std::string key(cls_type);
  key += '|';
  key += cls_id;
  return key;
}

std::string MultiplexProfile::Key() const {
  return MuxKey(ClsType.value_or(""), ClsID.value_or(""));
}

bool MultiplexProfile::IsSame(std::string_view cls_type, std::string_view cls_id) const {
  return Key() == MuxKey(cls_type, cls_id);
}

bool MultiplexProfile::IsActive() const {
  return ConnType && (*ConnType == kConnActive || *ConnType == kConnActiveFtp ||
                      *ConnType == kConnActiveHttpsProxy);
}

ValidationResult MultiplexProfile::Validate(const FormatRegistry& formats) const {
  FailureList failures;
  failures.Add(ClsID ? CheckLength("cls_id", kIn, *ClsID, 1, kMaxClsLength)
                     : Required("cls_id", kIn));
  failures.Add(ValidateClsType(ClsType));
  failures.Add(ConnType ? CheckEnum("conn_type", kIn, *ConnType, kConnTypes)
                        : Required("conn_type", kIn));
  failures.Add(DestAddress ? CheckFormat(formats, "dest_address", kIn, "uri", *DestAddress)
                           : Required("dest_address", kIn));
  failures.Add(ValidateEx(formats));
  return std::move(failures).Finish();
}

ValidationResult MultiplexProfile::ValidateEx(const FormatRegistry&) const {
  if (!DestAddress) return std::nullopt;
  const auto uri = ParseRequestUri(*DestAddress);
  if (!uri) return PatternMismatch("dest_address", kIn, "URI scheme://host:port");
  if (uri->Port().empty()) return PatternMismatch("dest_address", kIn, "URI scheme://<host>:port");
  // A plain passive channel dials this address, so it needs a host; the other
  // types accept an empty one (an active channel listens on every address).
  if (ConnType == kConnPassive && uri->Hostname().empty()) {
    return PatternMismatch("dest_address", kIn, "URI scheme://host:port");
  }
  return std::nullopt;
}

Json MultiplexProfile::ToJson() const {
  Json out = Json::object();
  PutField(out, "cls_id", ClsID);
  PutField(out, "cls_type", ClsType);
  PutField(out, "conn_type", ConnType);
  PutField(out, "dest_address", DestAddress);
  PutOmitEmpty(out, "ext_cert", ExtCert);
  PutOmitEmpty(out, "int_cert", IntCert);
  return out;
}

platform::error::Result<MultiplexProfile> MultiplexProfile::FromJson(const Json& json) {
  return ReadRecord<MultiplexProfile>(json, "MultiplexProfile", ReadFields);
}

std::string MultiplexProfile::MarshalBinary() const { return DumpJson(ToJson()); }

platform::error::Result<MultiplexProfile> MultiplexProfile::UnmarshalBinary(
    std::string_view bytes) {
  return UnmarshalRecord<MultiplexProfile>(bytes);
}

}  // namespace orvane::control::models
