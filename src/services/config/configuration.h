// The service's settings: the command line names two directories, each may
// hold "orvane.properties"; the secondary one overrides the primary one, and
// every key has a default.
//
// One Configuration is created at start-up and shared by every service. Its
// fields do not change afterwards, except the gateway address and the
// automatic learning of gateway certificates: those two are private and read
// through SmgwHost() / SmgwCertAuto() under the record's mutex, and changed
// through SetSmgwHost() / SetSmgwCertAuto(), which also rewrite the secondary
// file with the whole merged set of loaded settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/properties/properties.h"

namespace orvane::services::config {

using platform::error::Error;
using platform::error::Result;

// The two configuration directories given on the command line.
struct CmdLnConfig {
  std::string PrimaryDir = "/home/quendar/orvane/conf";
  std::string SecondaryDir = "/home/quendar/connector-data/conf";
};

// Settings of a self-made certificate or of a certificate request.
struct CertificateCreateOptions {
  std::string EcdsaCurve = "brainpoolP384r1";  // ecparam
  std::int32_t ValidYears = 3;                 // validyears
  std::string Country = "DE";                  // C
  std::string Organization = "CLS";            // O
  std::string OrganizationalUnit = "ZBX";      // OU
  std::string CommonName;                      // set by the users, never read from a file
  std::string SerialNumber;                    // serial; empty after loading means deviceid.value
};

struct LoggingOptions {
  std::string Filename = "/home/quendar/connector-data/trace/orvane.log";  // filename
  std::int32_t MaxSize = 1;     // maxsize, in units of 1,048,576 bytes
  std::int32_t MaxBackups = 4;  // maxbackups
  std::string Level = "info";   // level
};

struct TlsClientPkiConfiguration {
  std::string ServerUrl = "https://127.0.0.1";  // server.url
  CertificateCreateOptions CertRequestOptions;  // certreq.*
  std::int32_t RenewLimit = 10;                 // renewlimit, days
  std::string CheckTime = "04:00";              // checktime, hours:minutes
};

struct NtpConfiguration {
  std::string Address = "localhost:10123";                          // address
  bool Enable = true;                                               // enable
  std::chrono::nanoseconds IdleTimeout = std::chrono::seconds(30);  // idletimeout
  std::chrono::nanoseconds WriteTimeout = std::chrono::seconds(5);  // writetimeout
};

class Configuration {
 public:
  Configuration() = default;
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  std::string ServerHost = "0.0.0.0";  // server.host
  std::int32_t ServerPort = 8092;      // server.port
  std::string CommunicationProfilePath =
      "/home/quendar/connector-data/profiles/communicationProfile";    // communicationProfile.path
  std::string KeystorePath = "/home/quendar/connector-data/keyStore";  // cert.store.path
  // cert.store.password. A secret: never log it; the configuration dump leaves it out.
  std::string KeystorePassword = "vuqobtakhyrilezp5946";
  std::string LogbookDbPath = "/home/quendar/connector-data/db/logbooks.data";  // logbook.path
  bool TLSVerify = true;                                                        // smgw.cert.verify
  CertificateCreateOptions CertCreateOptions;                                   // cert.gen.*
  config::LoggingOptions LoggingOptions;                                        // logging.*
  std::int32_t SmgwPort = 1080;                                                 // smgw.ip.port
  bool SmgwCertAuthenticate = false;  // smgw.cert.authenticate
  std::int32_t SmgwDialTimeout = 15;  // smgw.dial.timeout, seconds
  std::string DeviceID = "NOT_SET";   // deviceid.value
  // SecondaryDir joined with "orvane.properties", ${NAME} expanded: the file
  // that was read and that changes rewrite.
  std::string SecondaryFile;
  bool EnableTlsClient = false;            // tls.client
  TlsClientPkiConfiguration TlsClientPki;  // tls.pki.*
  NtpConfiguration Ntp;                    // ntp.*
  bool Sock5FQDNOnly = true;               // socks5.fqdns.only

  // smgw.ip.address, read under the mutex.
  std::string SmgwHost() const;
  // smgw.cert.auto, read under the mutex.
  bool SmgwCertAuto() const;

  // Changes the gateway address (a host name or an IP literal without
  // control characters; anything else is refused) and rewrites the secondary
  // file. When the file cannot be written the error is returned; the setting
  // and the merged set keep the new value all the same.
  Error SetSmgwHost(std::string_view address);
  // The same for smgw.cert.auto, stored as "true" or "false".
  Error SetSmgwCertAuto(bool enabled);

  // A copy of the merged set of loaded settings (raw values, unexpanded).
  platform::properties::Properties Properties() const;

  // The environment variables that the key-store password was expanded
  // from: their values are as secret as the password.
  std::vector<std::string> SecretEnvironment() const;

 private:
  friend Result<std::shared_ptr<Configuration>> LoadConfiguration(const CmdLnConfig&,
                                                                  const std::stop_token&);

  // Calls `apply` and stores `value` under `key` in the merged set (under
  // mutex_, so the change holds whatever the file does), then rewrites the
  // secondary file with that set; returns the error of the rewrite. Runs as
  // one step under rewrite_; readers never wait for the file.
  template <class Apply>
  Error change(const std::string& key, const std::string& value, Apply apply);

  std::mutex rewrite_;
  mutable std::mutex mutex_;
  std::string smgwHost_ = "192.168.137.2";  // smgw.ip.address
  bool smgwCertAuto_ = false;               // smgw.cert.auto
  platform::properties::Properties properties_;
};

// Loads both files named by `dirs`, merges them and decodes the settings.
// Logs "Load configuration" and one line per missing file. Removes the
// temporary files that rewrites of the secondary file cut off by a crash
// left behind. A stop request ends the loading early with an error.
Result<std::shared_ptr<Configuration>> LoadConfiguration(const CmdLnConfig& dirs,
                                                         const std::stop_token& stop = {});

// Parses the process's command line (argv[0] is the program) and loads the
// configuration. Ends the process for -h/--help (status 0, usage on standard
// output) and for an invalid command line (status 1, message on standard error).
Result<std::shared_ptr<Configuration>> NewConfiguration(int argc, const char* const* argv,
                                                        const std::stop_token& stop = {});

// The record as JSON indented by two spaces, field names as keys, durations in
// whole nanoseconds. Leaves out the key-store password and the merged set
// (whose raw values could carry the password).
std::string DumpJson(const Configuration& config);

}  // namespace orvane::services::config
