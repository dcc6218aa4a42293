// The device's own key pairs and the gateway's certificates.
//
// Key pairs live in a key store folder, one password-protected PKCS#12 file
// "<alias>.p12" each; the gateway certificates in the pool file "gwcerts.pem"
// of the same folder. Every change rewrites the file concerned whole and
// crash-safe. New gateway certificates arrive on the bus topic
// "smgw:newcert" from the gateway link's TLS check; learning one switches the
// setting smgw.cert.auto off.
//
// One reader/writer lock guards the key pairs and the pool. Every operation
// may block on the disk or on key generation: call them from worker threads,
// never from an I/O thread. Certificates handed out are never changed
// afterwards; callers may keep them.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "connector/config.h"
#include "platform/bus/bus.h"
#include "platform/error/error.h"
#include "platform/log/logger.h"
#include "services/config/configuration.h"
#include "services/logbook/logbook_logger.h"

namespace orvane::services::certmanager {

using connector::Certificate;
using connector::TlsCertificate;
using platform::error::Error;
using platform::error::Result;
using PrivateKey = std::shared_ptr<EVP_PKEY>;

// The bus topic of gateway certificates to learn; its events are Certificate
// values (never null).
inline constexpr std::string_view kNewCertTopic = "smgw:newcert";

// The name of the gateway pool file inside the key store folder.
inline constexpr std::string_view kSmgwPoolFile = "gwcerts.pem";

struct CertificateProfile {
  std::string Alias;
  Certificate Cert;
};

class CertificateManager {
 public:
  ~CertificateManager();
  CertificateManager(const CertificateManager&) = delete;
  CertificateManager& operator=(const CertificateManager&) = delete;

  // A new key on the configured curve and a self-signed certificate for it,
  // stored under `alias` (replacing what the alias held). The alias must be
  // a plain file name.
  Result<CertificateProfile> CreateCertificate(const std::string& alias);
  // Every alias with its certificate, in no particular order.
  std::vector<CertificateProfile> ListCertificates() const;
  // The lookups answer services::errors::ErrNotFound for an unknown alias.
  Result<CertificateProfile> GetCertificate(const std::string& alias) const;
  Result<Certificate> GetX509Certificate(const std::string& alias) const;
  // The certificate (a chain of one) with its private key, for TLS.
  Result<TlsCertificate> GetTLSCertificate(const std::string& alias) const;
  bool HasCertificate(const std::string& alias) const;
  // Forgets the alias and removes its file. When the removal fails the
  // alias stays forgotten and the error is returned.
  Error DeleteCertificate(const std::string& alias);
  // Stores a key pair made elsewhere (the TLS client certificate) under
  // `alias`, file first; the pair in memory changes only when the file was
  // written. Writes no logbook entry.
  Error StoreCertificate(const std::string& alias, PrivateKey key, Certificate cert);

  // Adds a gateway certificate to the pool and rewrites the pool file; does
  // nothing when a certificate with the same DER bytes is there already.
  // When the file cannot be written the error is returned and the
  // certificate stays in the pool in memory.
  Error AddSmgwCertificate(Certificate cert);
  // Pool certificates, in pool order, that pass the validity test and
  // signature test (self-signed): the gateway certificates a gateway link
  // accepts, and the roots of the PKI link.
  std::vector<Certificate> GetValidSmgwCerts() const;
  // Pool certificates that pass the validity test alone: the roots of the
  // direct TLS links.
  std::vector<Certificate> GetValidGwCerts() const;

  // The current value of smgw.cert.auto.
  bool GetSmgwAutodetect() const;
  // Sets smgw.cert.auto and answers its value afterwards: the new one, also
  // when the setting could not be saved (that error is logged).
  bool SetSmgwAutodetect(bool active);

  struct State;

 private:
  friend Result<std::shared_ptr<CertificateManager>> NewCertificateManager(
      std::shared_ptr<config::Configuration> configuration, logbook::LogbookLogger logbook,
      std::shared_ptr<platform::bus::Bus> bus);
  explicit CertificateManager(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Loads the gateway pool, then the key store, then subscribes to
// "smgw:newcert". A pool file or key store file that cannot be read or
// decoded is an error.
Result<std::shared_ptr<CertificateManager>> NewCertificateManager(
    std::shared_ptr<config::Configuration> configuration, logbook::LogbookLogger logbook,
    std::shared_ptr<platform::bus::Bus> bus);

}  // namespace orvane::services::certmanager
