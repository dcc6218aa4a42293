#include "control/models/communication_peer.h"

#include "control/models/uri.h"

namespace orvane::control::models {

namespace {

constexpr std::string_view kIn = "body";
constexpr std::string_view kAddressPattern = "URI scheme://host:port";

void ReadFields(FieldReader& in, CommunicationPeer& peer) {
  in.Read("dest_address", peer.DestAddress);
  in.Read("ext_cert", peer.ExtCert);
  in.Read("int_cert", peer.IntCert);
}

}  // namespace

ValidationResult CommunicationPeer::Validate(const FormatRegistry& formats) const {
  FailureList failures;
  failures.Add(DestAddress ? CheckFormat(formats, "dest_address", kIn, "uri", *DestAddress)
                           : Required("dest_address", kIn));
  failures.Add(ValidateEx(formats));
  return std::move(failures).Finish();
}

ValidationResult CommunicationPeer::ValidateEx(const FormatRegistry&) const {
  if (!DestAddress) return std::nullopt;
  const auto uri = ParseRequestUri(*DestAddress);
  if (!uri || uri->Hostname().empty() || uri->Port().empty()) {
    return PatternMismatch("dest_address", kIn, kAddressPattern);
  }
  return std::nullopt;
}

Json CommunicationPeer::ToJson() const {
  Json out = Json::object();
  PutField(out, "dest_address", DestAddress);
  PutOmitEmpty(out, "ext_cert", ExtCert);
  PutOmitEmpty(out, "int_cert", IntCert);
  return out;
}

platform::error::Result<CommunicationPeer> CommunicationPeer::FromJson(const Json& json) {
  return ReadRecord<CommunicationPeer>(json, "CommunicationPeer", ReadFields);
}

std::string CommunicationPeer::MarshalBinary() const { return DumpJson(ToJson()); }

platform::error::Result<CommunicationPeer> CommunicationPeer::UnmarshalBinary(
    std::string_view bytes) {
  return UnmarshalRecord<CommunicationPeer>(bytes);
}

}  // namespace orvane::control::models
