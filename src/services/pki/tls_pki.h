// The TLS client certificate of the direct TLS links: requested from the PKI
// server with a new key and a certificate signing request in an HTTPS POST,
// stored in the key store under kTlsClientAlias, checked 60 seconds after
// StartUp and then daily at tls.pki.checktime, and renewed when fewer than
// tls.pki.renewlimit days of validity remain.
//
// Requests block (key generation, the exchange of up to 10 seconds): call
// RequestTlsClientCertificate from a worker thread, never an I/O thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/log/logger.h"
#include "platform/scheduler/scheduler.h"
#include "services/certmanager/certificate_manager.h"
#include "services/config/configuration.h"
#include "services/pki/https_post.h"

namespace orvane::services::pki {

using platform::error::Error;
using platform::error::Result;

// The key store alias of the TLS client certificate and its key.
inline constexpr std::string_view kTlsClientAlias = "tls-client-3a90cabe57";

struct PkiOptions {
  // The clock of the checks and of the schedule.
  platform::scheduler::SchedulerOptions schedule;
  std::chrono::milliseconds first_check = std::chrono::seconds(60);
  PostLimits limits;
  // The process's stop request: it ends the exchanges in flight as ShutDown
  // does, so that requests of the control channel do not hold the stop up.
  std::stop_token stop;
};

// The outcome of one request: the PKI server's HTTP status (0 when no
// answer arrived) and an error when no usable certificate was stored.
struct RequestOutcome {
  int status = 0;
  Error error;
};

class TlsPki {
 public:
  TlsPki(std::shared_ptr<config::Configuration> configuration,
         std::shared_ptr<certmanager::CertificateManager> certificates, PkiOptions options);
  ~TlsPki();
  TlsPki(const TlsPki&) = delete;
  TlsPki& operator=(const TlsPki&) = delete;

  // Schedules the daily check and the first check.
  void StartUp();
  // Cancels both and ends every exchange in flight (a check's or a caller's)
  // at once; no check starts afterwards and later requests fail without
  // sending anything.
  void ShutDown();

  // One complete request; the credentials are sent (basic authentication)
  // only when both are given. Status 200 without error: the new pair is
  // stored. Another status without error: the server refused.
  RequestOutcome RequestTlsClientCertificate(const std::string& user, const std::string& password);

  // The renewal check: renews the stored certificate when it expires within
  // the renewal limit; requests nothing when none is stored.
  void CheckTlsCertificate();

 private:
  void RenewTlsClientCertificate();
  Result<std::shared_ptr<boost::asio::ssl::context>> InitTLSConfig() const;
  RequestOutcome UseAnswer(const PostAnswer& answer, const certmanager::PrivateKey& key) const;

  config::TlsClientPkiConfiguration settings_;
  std::shared_ptr<certmanager::CertificateManager> certificates_;
  PkiOptions options_;
  platform::log::Logger logger_ = platform::log::Root().With({{"ctx", "tlsPki"}});
  // Requested at ShutDown or by the process's stop request.
  std::stop_source stopping_;
  std::stop_callback<std::function<void()>> processStop_;
  platform::scheduler::Scheduler scheduler_;
};

std::shared_ptr<TlsPki> NewTlsPki(std::shared_ptr<config::Configuration> configuration,
                                  std::shared_ptr<certmanager::CertificateManager> certificates,
                                  PkiOptions options = {});

}  // namespace orvane::services::pki
