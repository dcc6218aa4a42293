/*
 * Validates and converts one communication peer. Validate reports a missing or non-uri
 * dest_address and also runs ValidateEx. ValidateEx requires the address to parse as a request URI
 * with a host and a port, and the port must be acceptable for dialling. The schema writes
 * dest_address as null when absent and leaves the certificate fields out when empty.
 */
#include "control/models/communication_peer.h"

#include "control/models/uri.h"
#include "platform/net/port.h"

namespace orvane::control::models {

namespace {

constexpr std::string_view kAddressPattern = "URI scheme://host:port";

constexpr RecordSchema kPeerSchema("CommunicationPeer",
                                   Field("dest_address", &CommunicationPeer::DestAddress),
                                   OmitEmpty("ext_cert", &CommunicationPeer::ExtCert),
                                   OmitEmpty("int_cert", &CommunicationPeer::IntCert));

}  // namespace

ValidationResult CommunicationPeer::Validate(const FormatRegistry& formats) const {
  return CollectFailures(CheckRequiredFormat(formats, "dest_address", kInBody, "uri", DestAddress),
                         ValidateEx(formats));
}

ValidationResult CommunicationPeer::ValidateEx(const FormatRegistry&) const {
  // Absence is already reported by Validate's required check, so no second failure is added for it
  // here.
  if (!DestAddress) return std::nullopt;
  const auto uri = ParseRequestUri(*DestAddress);
  if (!uri || uri->Hostname().empty() || uri->Port().empty()) {
    return PatternMismatch("dest_address", kInBody, kAddressPattern);
  }
  // Both peers are dialled.
  if (const auto port = platform::net::ParsePort(uri->Port(), platform::net::PortUse::kDial);
      !port) {
    return InvalidPort("dest_address", kInBody, port.error().Text());
  }
  return std::nullopt;
}

Json CommunicationPeer::ToJson() const { return kPeerSchema.Write(*this); }

platform::error::Result<CommunicationPeer> CommunicationPeer::FromJson(const InputJson& json) {
  return kPeerSchema.Read(json);
}

}  // namespace orvane::control::models
