/*
 * Reads the settings files, decodes them into a shared Configuration, and rewrites the secondary
 * file when one of the two changeable gateway settings changes. LoadConfiguration expands both
 * paths, merges the files that exist with the primary first, verifies the merged set, removes
 * leftover temporary files, then runs Decoder over the set and keeps the set for later rewrites.
 * change serializes rewrites on rewrite_ and swaps values under mutex_, which the getters also
 * take. DumpJson renders the record for display.
 */
#include "services/config/configuration.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/cli/options.h"
#include "platform/fsutil/atomic_file.h"
#include "platform/log/logger.h"
#include "platform/net/port.h"
#include "platform/properties/decode.h"
#include "platform/properties/file.h"
#include "platform/text/control_characters.h"

namespace orvane::services::config {
namespace {

namespace props = platform::properties;
namespace log = platform::log;

// Keys that are needed again after loading, for rewriting, secrecy lookups or decoding into
// private fields.
constexpr const char* kFileName = "orvane.properties";
constexpr const char* kSmgwHostKey = "smgw.ip.address";
constexpr const char* kSmgwCertAutoKey = "smgw.cert.auto";
constexpr const char* kKeystorePasswordKey = "cert.store.password";

// Joins and cleans: repeated and trailing separators and "." parts go.
std::string JoinFile(const std::string& dir) {
  return (std::filesystem::path(dir) / kFileName).lexically_normal().string();
}

// Reads typed settings from the merged set. A key that is not in the set
// leaves the field at its default; the first failure is kept.
class Decoder {
 public:
  // Only a reference is kept: the set must outlive the decoder. LoadConfiguration moves it away
  // only after the last decoder call.
  explicit Decoder(const props::Properties& set) : set_(set) {}

  void Text(const std::string& key, std::string& field) {
    if (auto value = lookup(key)) field = *value;
  }
  void Int(const std::string& key, std::int32_t& field) { convert(key, field, props::ParseInt32); }
  // Same as Int, but the parser refuses negative values.
  void Size(const std::string& key, std::int32_t& field) {
    convert(key, field, props::ParseNonNegativeInt32);
  }
  void Bool(const std::string& key, bool& field) {
    if (auto value = lookup(key)) field = props::ParseBool(*value);
  }
  void Duration(const std::string& key, std::chrono::nanoseconds& field) {
    convert(key, field, props::ParseDuration);
  }
  // An integer in the range of `use`: the resolver would wrap a larger one.
  void Port(const std::string& key, std::int32_t& field, platform::net::PortUse use) {
    // Two stages: the text must parse as an int32, then CheckPort must accept the value for `use`;
    // either error becomes the kept error.
    convert(key, field, [use](std::string_view text) -> platform::error::Result<std::int32_t> {
      auto value = props::ParseInt32(text);
      if (!value) return value.error();
      auto port = platform::net::CheckPort(*value, use);
      if (!port) return port.error();
      return static_cast<std::int32_t>(*port);
    });
  }
  // Keys are the group plus a suffix, such as "cert.gen.ecparam". CommonName has no key and keeps
  // its value.
  void CertOptions(const std::string& group, CertificateCreateOptions& options) {
    Text(group + ".ecparam", options.EcdsaCurve);
    Int(group + ".validyears", options.ValidYears);
    Text(group + ".C", options.Country);
    Text(group + ".O", options.Organization);
    Text(group + ".OU", options.OrganizationalUnit);
    Text(group + ".serial", options.SerialNumber);
  }

  const Error& error() const { return error_; }

 private:
  std::optional<std::string> lookup(const std::string& key) {
    // Once an error is kept, every later lookup yields nothing, so the remaining fields keep their
    // defaults and only the first error is reported.
    if (error_) return std::nullopt;
    // A failed expansion of a present key becomes the kept error; an absent key simply yields no
    // value.
    auto value = set_.Expanded(key);
    if (!value) {
      error_ = value.error();
      return std::nullopt;
    }
    return *value;
  }
  template <class T, class Parse>
  void convert(const std::string& key, T& field, Parse parse) {
    auto value = lookup(key);
    if (!value) return;
    auto parsed = parse(*value);
    // A value that does not parse leaves the field unchanged and becomes the kept error.
    if (parsed) {
      field = *parsed;
    } else {
      error_ = parsed.error();
    }
  }

  const props::Properties& set_;
  Error error_;
};

// The two private fields are passed by reference, because this free function cannot reach them;
// the friend LoadConfiguration hands them in.
void Decode(Decoder& in, Configuration& c, std::string& smgwHost, bool& smgwCertAuto) {
  in.Text("server.host", c.ServerHost);
  in.Port("server.port", c.ServerPort, platform::net::PortUse::kListen);
  in.Text("communicationProfile.path", c.CommunicationProfilePath);
  in.Text("cert.store.path", c.KeystorePath);
  in.Text(kKeystorePasswordKey, c.KeystorePassword);
  in.Text("logbook.path", c.LogbookDbPath);
  in.Bool("smgw.cert.verify", c.TLSVerify);
  in.CertOptions("cert.gen", c.CertCreateOptions);
  in.Text("logging.filename", c.LoggingOptions.Filename);
  // A negative size would turn the log file off without a word.
  in.Size("logging.maxsize", c.LoggingOptions.MaxSize);
  in.Int("logging.maxbackups", c.LoggingOptions.MaxBackups);
  in.Text("logging.level", c.LoggingOptions.Level);
  in.Text(kSmgwHostKey, smgwHost);
  in.Port("smgw.ip.port", c.SmgwPort, platform::net::PortUse::kDial);
  in.Bool(kSmgwCertAutoKey, smgwCertAuto);
  in.Bool("smgw.cert.authenticate", c.SmgwCertAuthenticate);
  in.Int("smgw.dial.timeout", c.SmgwDialTimeout);
  in.Text("deviceid.value", c.DeviceID);
  in.Bool("tls.client", c.EnableTlsClient);
  in.Text("tls.pki.server.url", c.TlsClientPki.ServerUrl);
  in.CertOptions("tls.pki.certreq", c.TlsClientPki.CertRequestOptions);
  in.Int("tls.pki.renewlimit", c.TlsClientPki.RenewLimit);
  in.Text("tls.pki.checktime", c.TlsClientPki.CheckTime);
  in.Text("ntp.address", c.Ntp.Address);
  in.Bool("ntp.enable", c.Ntp.Enable);
  in.Duration("ntp.idletimeout", c.Ntp.IdleTimeout);
  in.Duration("ntp.writetimeout", c.Ntp.WriteTimeout);
  in.Bool("socks5.fqdns.only", c.Sock5FQDNOnly);
}

// Letters, digits and inner hyphens per label, at most 63 bytes a label and
// 253 in all; a last label of digits only would be a malformed IPv4 address.
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  size_t pos = 0;
  // The `<=` bound lets the text after the last dot be read as a label. A trailing dot then gives
  // an empty label, so "gw." is refused.
  while (pos <= name.size()) {
    size_t dot = std::min(name.find('.', pos), name.size());
    std::string_view label = name.substr(pos, dot - pos);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    last = label;
    pos = dot + 1;
  }
  return !std::all_of(last.begin(), last.end(),
                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool IsIpLiteral(const std::string& text) {
  // Sixteen bytes hold either an IPv4 or an IPv6 address.
  unsigned char buf[16];
  return ::inet_pton(AF_INET, text.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

nlohmann::ordered_json CertOptionsJson(const CertificateCreateOptions& o) {
  return {{"EcdsaCurve", o.EcdsaCurve},
          {"ValidYears", o.ValidYears},
          {"Country", o.Country},
          {"Organization", o.Organization},
          {"OrganizationalUnit", o.OrganizationalUnit},
          {"CommonName", o.CommonName},
          {"SerialNumber", o.SerialNumber}};
}

}  // namespace

std::string Configuration::SmgwHost() const {
  std::lock_guard lock(mutex_);
  return smgwHost_;
}

bool Configuration::SmgwCertAuto() const {
  std::lock_guard lock(mutex_);
  return smgwCertAuto_;
}

platform::properties::Properties Configuration::Properties() const {
  std::lock_guard lock(mutex_);
  return properties_;
}

// Under the lock, so the answer matches the current merged set.
std::vector<std::string> Configuration::SecretEnvironment() const {
  std::lock_guard lock(mutex_);
  return properties_.EnvironmentReadBy(kKeystorePasswordKey);
}

template <class Apply>
Error Configuration::change(const std::string& key, const std::string& value, Apply apply) {
  // One change at a time; readers wait only for the values to be swapped,
  // never for the file's write and flush.
  std::lock_guard rewriting(rewrite_);
  // Copies the set under mutex_. Because rewrite_ is held, no other change can alter properties_
  // between this copy and the swap below.
  platform::properties::Properties updated = Properties();
  updated.Set(key, value);
  {
    // The change holds whatever the file does: a switch that was turned off
    // must stay off while the service runs, also when the disk is full.
    std::lock_guard lock(mutex_);
    // The field and the set change together under one lock, so a reader never sees one updated
    // without the other.
    apply();
    properties_ = updated;
  }
  // Written outside mutex_ but inside rewrite_, so two changes cannot write the file out of order.
  if (Error err = props::Save(SecondaryFile, updated)) {
    return Error::Wrap("saving " + SecondaryFile + ": " + err.Text(), err);
  }
  return {};
}

Error Configuration::SetSmgwHost(std::string_view address) {
  std::string host(address);
  // inet_pton reads up to a NUL and would take what precedes it; the text
  // itself stays out of the error, which may be logged.
  if (platform::text::HasControlCharacter(host)) {
    return Error::New("invalid gateway address: it holds a control character");
  }
  // For example, "gw-1.local" passes as a host name and "::1" as an IP literal.
  if (!IsHostName(host) && !IsIpLiteral(host)) {
    return Error::New("invalid gateway address \"" + host +
                      "\": neither a host name nor an IP address");
  }
  // The lambda captures `host` by reference; change calls it before returning, while `host` still
  // exists.
  return change(kSmgwHostKey, host, [&] { smgwHost_ = host; });
}

Error Configuration::SetSmgwCertAuto(bool enabled) {
  return change(kSmgwCertAutoKey, enabled ? "true" : "false", [&] { smgwCertAuto_ = enabled; });
}

Result<std::shared_ptr<Configuration>> LoadConfiguration(const CmdLnConfig& dirs,
                                                         const std::stop_token& stop) {
  std::string primary = JoinFile(dirs.PrimaryDir);
  std::string secondary = JoinFile(dirs.SecondaryDir);
  log::Root().Info("Load configuration", {{"files", "[" + primary + " " + secondary + "]"}});

  platform::properties::Properties merged;
  // The primary file is merged first, so the secondary file's values win on a clash.
  for (std::string* file : {&primary, &secondary}) {
    auto path = props::ExpandEnvironment(*file);
    if (!path) return path.error();
    *file = *path;
    auto loaded = props::Load(*file, stop);
    if (!loaded) return loaded.error();
    // A missing file is not an error: the other file and the defaults still apply.
    if (!*loaded) {
      log::Root()
          .With({{"ctx", "configuration"}})
          .Info("properties: " + *file + " not found. skipping");
      continue;
    }
    merged.Merge(**loaded);
  }
  if (Error err = merged.Verify(stop)) return err;
  // Rewrites cut off by a crash; they may hold the key-store password.
  for (const std::string& temp : platform::fsutil::RemoveLeftoverTempFilesOf(secondary)) {
    log::Root()
        .With({{"ctx", "configuration"}})
        .Info("Removed an unfinished configuration write", {{"file", temp}});
  }

  auto config = std::make_shared<Configuration>();
  // The file that was read is the one that changes rewrite.
  config->SecondaryFile = secondary;
  Decoder decoder(merged);
  Decode(decoder, *config, config->smgwHost_, config->smgwCertAuto_);
  if (decoder.error()) return decoder.error();
  config->properties_ = std::move(merged);

  // Runs after decoding, so a serial left empty takes the decoded deviceid.value, or its default
  // when the key is absent.
  for (auto* options : {&config->CertCreateOptions, &config->TlsClientPki.CertRequestOptions}) {
    if (options->SerialNumber.empty()) options->SerialNumber = config->DeviceID;
  }
  return config;
}

Result<std::shared_ptr<Configuration>> NewConfiguration(int argc, const char* const* argv,
                                                        const std::stop_token& stop) {
  const CmdLnConfig defaults;
  const std::vector<platform::cli::Option> options = {
      {"config", "the directory of the config file", defaults.PrimaryDir, "CONN_CFG_DIR"},
      {"secondary-config", "the directory of the secondary config file", defaults.SecondaryDir,
       "CONN_CFG_DIR_EX"},
  };
  // The values are looked up by option name; an option not given falls back to the CmdLnConfig
  // defaults.
  platform::cli::Values values = platform::cli::ParseOrExit(options, argc, argv);
  return LoadConfiguration(CmdLnConfig{values["config"], values["secondary-config"]}, stop);
}

// The two changeable fields are read through their getters, so the dump takes the mutex for them.
std::string DumpJson(const Configuration& c) {
  const auto& l = c.LoggingOptions;
  const auto& p = c.TlsClientPki;
  nlohmann::ordered_json json = {
      {"ServerHost", c.ServerHost},
      {"ServerPort", c.ServerPort},
      {"CommunicationProfilePath", c.CommunicationProfilePath},
      {"KeystorePath", c.KeystorePath},
      {"LogbookDbPath", c.LogbookDbPath},
      {"TLSVerify", c.TLSVerify},
      {"CertCreateOptions", CertOptionsJson(c.CertCreateOptions)},
      {"LoggingOptions",
       {{"Filename", l.Filename},
        {"MaxSize", l.MaxSize},
        {"MaxBackups", l.MaxBackups},
        {"Level", l.Level}}},
      {"SmgwHost", c.SmgwHost()},
      {"SmgwPort", c.SmgwPort},
      {"SmgwCertAuto", c.SmgwCertAuto()},
      {"SmgwCertAuthenticate", c.SmgwCertAuthenticate},
      {"SmgwDialTimeout", c.SmgwDialTimeout},
      {"DeviceID", c.DeviceID},
      {"SecondaryFile", c.SecondaryFile},
      {"EnableTlsClient", c.EnableTlsClient},
      {"TlsClientPki",
       {{"ServerUrl", p.ServerUrl},
        {"CertRequestOptions", CertOptionsJson(p.CertRequestOptions)},
        {"RenewLimit", p.RenewLimit},
        {"CheckTime", p.CheckTime}}},
      {"Ntp",
       {{"Address", c.Ntp.Address},
        {"Enable", c.Ntp.Enable},
        {"IdleTimeout", c.Ntp.IdleTimeout.count()},
        {"WriteTimeout", c.Ntp.WriteTimeout.count()}}},
      {"Sock5FQDNOnly", c.Sock5FQDNOnly},
  };
  // Replacement of invalid UTF-8 keeps the dump going on odd values.
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvane::services::config
