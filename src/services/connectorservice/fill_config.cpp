// Channel records from profiles.
#include "control/models/uri.h"
#include "platform/net/port.h"
#include "services/certmanager/certificate_checks.h"
#include "services/connectorservice/connector_service.h"
#include "services/tlsconfig/tls_config.h"

namespace orvane::services::connectorservice {

using platform::error::Error;

namespace {

// Host and port of a peer address; both peers are dialled, so the port is
// one from 1 to 65535.
bool ParsePeer(const std::optional<control::models::CommunicationPeer>& peer, std::string& host,
               int& port, Error& cause) {
  // A missing peer and a peer without an address fail with the same cause.
  if (!peer || !peer->DestAddress) {
    cause = Error::New("no address given");
    return false;
  }
  const auto uri = control::models::ParseRequestUri(*peer->DestAddress);
  if (!uri) {
    cause = uri.error();
    return false;
  }
  const auto number = platform::net::ParsePort(uri->Port(), platform::net::PortUse::kDial);
  if (!number) {
    // The wrapped text names the whole address as given, so the log shows what was configured.
    cause = Error::Wrap(number.error().Text() + " in " + *peer->DestAddress, number.error());
    return false;
  }
  port = *number;
  host = uri->Hostname();
  return true;
}

}  // namespace

Result<connector::ClsChannelConfig> ConnectorService::FillConnectionConfig(
    const CommunicationProfile& profile) const {
  // A profile without a name is filled under the empty name.
  const std::string name = profile.Name.value_or("");
  // Each failure is logged once with the profile name and returned wrapped, with the step's text
  // placed before the cause's text.
  const auto fail = [&](const std::string& text, const Error& cause) {
    const Error err = Error::Wrap(text + ": " + cause.Text(), cause);
    log_.Error(text, {{"err", err}, {"name", name}});
    return err;
  };
  connector::ClsChannelConfig c;
  Error cause;
  if (!ParsePeer(profile.LocalPeer, c.LocalIPAddress, c.LocalIPPort, cause)) {
    return fail("Failed parsing localPeer destAddress", cause);
  }
  const bool tls = profile.IsTls();
  // A TLS profile always uses the fixed client alias; any other profile uses the HAN peer's
  // IntCert. The certificate is fetched before the HAN peer's address is parsed.
  const std::string alias =
      tls ? kTlsClientAlias : (profile.HanPeer ? profile.HanPeer->IntCert : std::string());
  auto own = deps_.certificates->GetTLSCertificate(alias);
  if (!own) return fail("Failed getting the local HAN TLS certificate", own.error());
  if (!ParsePeer(profile.HanPeer, c.RemoteIPAddress, c.RemoteIPPort, cause)) {
    return fail("Failed parsing hanPeer destAddress", cause);
  }
  // HanPeer is present here because ParsePeer succeeded. "AUTO" leaves SmgwCert unset; any other
  // value must parse as a certificate.
  if (profile.HanPeer->ExtCert != "AUTO") {
    auto expected = certmanager::ExtractCertificate(profile.HanPeer->ExtCert);
    if (!expected) return fail("Failed getting the external certificate", expected.error());
    c.SmgwCert = *expected;
  }
  if (!profile.RetryTimes || profile.RetryTimes->empty()) {
    // A channel without a retry schedule would redial without any wait.
    return fail("Failed reading the retry times", Error::New("no retry times given"));
  }
  c.Name = name;
  c.AllowInsecure = allowInsecure_;
  c.UseTlsOnly = tls;
  c.Sock5FQDNOnly = deps_.config->Sock5FQDNOnly;
  c.SmgwIPAddress = smgwIPAddress_;
  c.SmgwIPPort = smgwPort_;
  c.SmgwDialTimeout = std::chrono::seconds(deps_.config->SmgwDialTimeout);
  c.MyCert = std::move(*own);
  // The channel gets the whole schedule, while NtpRetryWait uses only its first entry.
  c.ReconnectTimeout = *profile.RetryTimes;
  c.UseMultiplex = profile.IsMultiplex();
  // Set only for an enabled, NTP-marked, multiplexed profile; the non-multiplexed NTP profile is
  // served by the bridge instead.
  c.EnableMuxNtp = deps_.config->Ntp.Enable && profile.IsUseForNtp() && c.UseMultiplex;
  c.NtpAddress = deps_.config->Ntp.Address;
  // Built from the record filled so far, so each field above is set before this call.
  auto tlsConfig = tlsconfig::InitTLSConfig(c, *deps_.certificates,
                                            tlsconfig::LinkServices{deps_.config, deps_.bus, log_});
  if (!tlsConfig) return fail("Failed building the TLS configuration", tlsConfig.error());
  c.TlsConfig = std::move(*tlsConfig);
  if (c.UseMultiplex) {
    for (const auto& entry : profile.MuxProfileList()) {
      auto mux = FillMuxConnectionConfig(name, entry);
      // The first failing entry aborts the whole fill. Its error was already logged by
      // FillMuxConnectionConfig, so it is returned without a second log.
      if (!mux) return mux.error();
      c.MuxConfig->Set(std::move(*mux));
    }
  }
  return c;
}

Result<connector::MuxChannelConfig> ConnectorService::FillMuxConnectionConfig(
    const std::string& name, const MultiplexProfile& entry) const {
  const auto fail = [&](const std::string& text, const Error& cause) {
    const Error err = Error::Wrap(text + ": " + cause.Text(), cause);
    log_.Error(text, {{"err", err}, {"name", name}, {"clstype", entry.ClsType.value_or("")}});
    return err;
  };
  connector::MuxChannelConfig m;
  const auto uri = control::models::ParseRequestUri(entry.DestAddress.value_or(""));
  if (!uri) return fail("Failed parsing multiplex destAddress", uri.error());
  // Only the host and port are kept from the parsed URI.
  m.DestAddress = uri->HostPort;
  // An empty IntCert or ExtCert leaves the record without that certificate.
  if (!entry.IntCert.empty()) {
    auto own = deps_.certificates->GetTLSCertificate(entry.IntCert);
    if (!own) return fail("Failed getting the local TLS certificate", own.error());
    m.IntCert = std::move(*own);
  }
  if (!entry.ExtCert.empty()) {
    auto peer = certmanager::ExtractCertificate(entry.ExtCert);
    if (!peer) return fail("Failed getting the external certificate", peer.error());
    m.ExtCert = *peer;
  }
  m.Active = entry.IsActive();
  const std::string conn = entry.ConnType.value_or("");
  const auto endsWith = [&](std::string_view tail) {
    return conn.size() >= tail.size() &&
           conn.compare(conn.size() - tail.size(), tail.size(), tail) == 0;
  };
  // The mode comes from the suffix of ConnType: a type ending in "_HTTPS_PROXY" gives kHttpsProxy,
  // one ending in "_FTP" gives kFtp, and anything else, including an empty type, gives kTcp.
  m.Mode = endsWith("_HTTPS_PROXY") ? connector::MuxChannelMode::kHttpsProxy
           : endsWith("_FTP")       ? connector::MuxChannelMode::kFtp
                                    : connector::MuxChannelMode::kTcp;
  m.ClsType = entry.ClsType.value_or("");
  m.ClsID = entry.ClsID.value_or("");
  // Every mux record carries the device ID read from the configuration at construction.
  m.OrvID = deviceID_;
  return m;
}

}  // namespace orvane::services::connectorservice
