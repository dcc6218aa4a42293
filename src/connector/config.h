// The records that cross into the gateway connector (what a CLS channel and
// its multiplex channels need, filled by the connector service from a
// profile) and out of it (the connection state of a channel).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::connector {

// A parsed X.509 certificate; null means none.
using Certificate = std::shared_ptr<X509>;

// An own certificate chain (leaf first) with its private key.
struct TlsCertificate {
  std::vector<Certificate> chain;
  std::shared_ptr<EVP_PKEY> key;
};

enum class MuxChannelMode : int { kTcp = 1, kFtp = 2, kHttpsProxy = 3 };

// "TCP", "FTP", "HTTPS_PROXY"; the empty text for any other value.
std::string String(MuxChannelMode mode);

// The multiplex key: CLS type, "|" and CLS id, without blanks.
std::string MuxKey(const std::string& clsType, const std::string& clsId);

struct MuxChannelConfig {
  // Listens locally and opens streams; false: serves the far side's streams.
  bool Active = false;
  MuxChannelMode Mode = MuxChannelMode::kTcp;
  // "host:port": the local listen address (active) or local destination.
  std::string DestAddress;
  std::string ClsType;
  Certificate ExtCert;
  std::optional<TlsCertificate> IntCert;
  std::string ClsID;
  // The device id: the connector's own identity towards the far side.
  std::string OrvID;

  std::string Key() const { return MuxKey(ClsType, ClsID); }
};

// The multiplex channels of one CLS channel by multiplex key. Shared, not
// copied: the channel's configuration, its multiplex handler and later
// StartMuxConnection calls all see one table. Safe from any thread.
class MuxConfigTable {
 public:
  // Stores `config` under its key, replacing an entry of that key.
  void Set(MuxChannelConfig config);
  // Removes the entry of `key` (a deleted multiplex profile), if any.
  void Erase(const std::string& key);
  std::optional<MuxChannelConfig> Get(const std::string& key) const;
  std::map<std::string, MuxChannelConfig> Snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, MuxChannelConfig> entries_;
};

// Everything a CLS channel needs; passed by value to StartClsChannel.
struct ClsChannelConfig {
  // The profile name: registry key, the log pair "conn", the session name.
  std::string Name;
  // Carried for the TLS configuration; the channel does not read it.
  bool AllowInsecure = false;
  // Dial the remote endpoint directly over TLS instead of the gateway proxy.
  bool UseTlsOnly = false;
  // Name the CONNECT destination as a host name even for IP literals.
  bool Sock5FQDNOnly = true;
  // Carried for the TLS configuration; the channel does not read it.
  Certificate SmgwCert;
  std::string SmgwIPAddress;
  int SmgwIPPort = 0;
  // Limit of each dial (and, for direct TLS, dial plus handshake); zero
  // means no limit of its own.
  std::chrono::seconds SmgwDialTimeout{0};
  // Carried for the TLS configuration; the channel does not read it.
  TlsCertificate MyCert;
  // The ready client TLS context of the gateway or the direct-TLS link,
  // with its own peer check.
  std::shared_ptr<boost::asio::ssl::context> TlsConfig;
  std::string RemoteIPAddress;
  int RemoteIPPort = 0;
  // The retry schedule in whole seconds; the last entry repeats.
  std::vector<std::int32_t> ReconnectTimeout;
  bool UseMultiplex = false;
  std::string LocalIPAddress;
  int LocalIPPort = 0;
  std::shared_ptr<MuxConfigTable> MuxConfig = std::make_shared<MuxConfigTable>();
  bool EnableMuxNtp = false;
  std::string NtpAddress;
};

struct MuxState {
  std::string Name;  // the multiplex key
  std::int32_t SumConnections = 0;
  std::int32_t CurrConnections = 0;
};

struct ConnectionState {
  bool Active = false;            // a channel of this name is registered
  bool Connected = false;         // its connection is up
  std::int64_t SessionTimer = 0;  // whole seconds since it came up; 0 when not connected
  std::vector<MuxState> MuxStates;
};

}  // namespace orvane::connector
