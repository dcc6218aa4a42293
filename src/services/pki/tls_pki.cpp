/*
 * Keeps the TLS client certificate renewed through the PKI server. StartUp schedules
 * CheckTlsCertificate daily and once after a first delay; a check renews when the stored
 * certificate has less than RenewLimit days of validity left. A renewal builds a TLS context from
 * the readable SMGW certificates and, when it verifies, the current client pair. It then creates a
 * new key and request, posts it, and stores the returned certificate only if it matches the new
 * key and chains to those certificates. ShutDown requests a stop of any running exchange before it
 * clears the scheduler.
 */
#include "services/pki/tls_pki.h"

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include "connector/log_values.h"
#include "crypto/brainpool/certificate.h"
#include "crypto/brainpool/curves.h"
#include "crypto/brainpool/tls_context.h"
#include "crypto/brainpool/verify.h"
#include "crypto/pem/pem.h"
#include "platform/ossl/ossl.h"
#include "services/pki/certificate_request.h"
#include "services/tlsconfig/tls_config.h"

namespace orvane::services::pki {

namespace bp = crypto::brainpool;
namespace ossl = platform::ossl;
using certmanager::Certificate;
using platform::error::Result;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

// The end of the validity of `cert`, from its calendar fields (no time_t,
// whose 32 bits end in 2038 on the device).
TimePoint NotAfter(X509* cert) {
  // An unreadable date yields the clock's epoch. The check then sees the certificate as long
  // expired and renews it.
  const auto at = bp::TimeOf(X509_get0_notAfter(cert));
  return at ? TimePoint(*at) : TimePoint{};
}

// Whether the PKI link's X.509 facility, which knows the NIST curves only,
// reads `cert`.
Error NistReadable(X509* cert) {
  // Keys that are not EC pass. An EC key passes only on one of the four NIST curves, compared by
  // identity with the curve objects.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  ossl::ClearErrors();
  if (key == nullptr) return Error::New("x509: unknown public key algorithm");
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return {};
  const bp::Curve* curve = bp::CurveOfKey(key);
  for (const bp::Curve* nist : {&bp::P224(), &bp::P256(), &bp::P384(), &bp::P521()}) {
    if (curve == nist) return {};
  }
  return Error::New("x509: unsupported elliptic curve");
}

// `cert` chains to one of `roots` at `now`, for any usage and without
// intermediates.
Error VerifyForAnyUsage(X509* cert, const std::vector<Certificate>& roots, TimePoint now) {
  ossl::ClearErrors();
  ossl::X509StorePtr store(X509_STORE_new());
  ossl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !ctx) return ossl::LastError("x509");
  for (const auto& root : roots) X509_STORE_add_cert(store.get(), root.get());
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr) != 1) {
    return ossl::LastError("x509");
  }
  // OpenSSL's own time check takes a time_t, 32 bits on the device: the
  // validity dates of the built chain are compared below instead.
  X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx.get()), X509_V_FLAG_NO_CHECK_TIME);
  const int verified = X509_verify_cert(ctx.get());
  const int code = X509_STORE_CTX_get_error(ctx.get());
  ossl::ClearErrors();
  if (verified != 1) return Error::New("x509: " + std::string(X509_verify_cert_error_string(code)));
  // Each certificate of the built chain must hold `now` within its validity. The reason tells "not
  // yet valid" apart from "expired", and an unreadable start date counts as expired.
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; i < sk_X509_num(built); ++i) {
    X509* link = sk_X509_value(built, i);
    if (!bp::ValidAt(link, now)) {
      const auto not_before = bp::TimeOf(X509_get0_notBefore(link));
      const int why = not_before && now < *not_before ? X509_V_ERR_CERT_NOT_YET_VALID
                                                      : X509_V_ERR_CERT_HAS_EXPIRED;
      return Error::New("x509: " + std::string(X509_verify_cert_error_string(why)));
    }
  }
  return {};
}

// The DNS names of a certificate's subject alternative names, as a list.
std::string DnsNames(X509* cert) {
  // Example: the DNS names a and b give "[a b]"; a certificate without the extension, or without
  // DNS entries, gives "[]".
  std::string names = "[";
  auto* list =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; list != nullptr && i < sk_GENERAL_NAME_num(list); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
    if (name->type != GEN_DNS) continue;
    if (names.size() > 1) names += ' ';
    names.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                 static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
  }
  GENERAL_NAMES_free(list);
  ossl::ClearErrors();
  return names + "]";
}

std::string BasicAuthorization(const std::string& user, const std::string& password) {
  const std::string credentials = user + ":" + password;
  // Base64 needs 4 bytes for every 3 input bytes, rounded up, plus one for the NUL that
  // EVP_EncodeBlock writes. The string is then cut to the count it returns: "u:p" reserves 5 bytes
  // and keeps 4.
  std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(credentials.data()),
                                static_cast<int>(credentials.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return "Basic " + encoded;
}

}  // namespace

// processStop_ ties the process's stop token to stopping_, so a process stop ends a running
// exchange just as ShutDown does.
TlsPki::TlsPki(std::shared_ptr<config::Configuration> configuration,
               std::shared_ptr<certmanager::CertificateManager> certificates, PkiOptions options)
    : settings_(configuration->TlsClientPki),
      certificates_(std::move(certificates)),
      options_(std::move(options)),
      processStop_(options_.stop, [this] { stopping_.request_stop(); }),
      scheduler_(options_.schedule) {}

TlsPki::~TlsPki() { ShutDown(); }

void TlsPki::StartUp() {
  logger_.Info("Starting");
  // A bad CheckTime loses only the daily check; the first check below is still scheduled.
  if (Error err = scheduler_.AddDaily(settings_.CheckTime, [this] { CheckTlsCertificate(); })) {
    logger_.Error("Could not schedule the daily TLS client certificate check",
                  {{"err", err}, {"checktime", settings_.CheckTime}});
  }
  scheduler_.AddOnce(options_.first_check, [this] { CheckTlsCertificate(); });
  scheduler_.Start();
}

void TlsPki::ShutDown() {
  // First the exchanges, so that a running check ends before Clear waits for it.
  stopping_.request_stop();
  scheduler_.Clear();
}

void TlsPki::CheckTlsCertificate() {
  logger_.Info("Check the TLS client certificate validity");
  auto cert = certificates_->GetX509Certificate(std::string(kTlsClientAlias));
  if (!cert) {
    logger_.Info("Could not get a client certificate for the check");
    return;
  }
  // The remaining time is negative for an expired certificate. With a RenewLimit of 30 the limit
  // is 720 hours, so a certificate with 10 days left is renewed.
  const auto remaining = std::chrono::duration_cast<std::chrono::seconds>(
      NotAfter(cert->get()) - options_.schedule.clock());
  const std::chrono::seconds limit = std::chrono::hours(24) * settings_.RenewLimit;
  const platform::log::Pairs pairs = {{"diff", connector::DurationText(remaining)},
                                      {"limit", connector::DurationText(limit)}};
  logger_.Debug("Check renewal limit", pairs);
  if (remaining < limit) {
    logger_.Info("Need to renew the TLS client certificate", pairs);
    RenewTlsClientCertificate();
  }
}

void TlsPki::RenewTlsClientCertificate() {
  // Automatic renewal passes no credentials, so the request carries no Authorization header.
  const RequestOutcome outcome = RequestTlsClientCertificate("", "");
  if (outcome.error || outcome.status != 200) {
    platform::log::Root().Error("Failed to automatically request the TLS certificate",
                                {{"err", outcome.error}, {"status", outcome.status}});
  }
}

Result<std::shared_ptr<boost::asio::ssl::context>> TlsPki::InitTLSConfig() const {
  std::vector<Certificate> roots;
  // Certificates that the NIST-only facility cannot read are skipped with a warning. They are
  // neither trusted by the context nor used to verify the client's own certificate.
  for (const Certificate& cert : certificates_->GetValidSmgwCerts()) {
    if (Error err = NistReadable(cert.get())) {
      logger_.Warn("There was an error parsing a stored root certificate", {{"err", err}});
      continue;
    }
    logger_.Debug("Add a root certificate for the TLS config", {{"DN", DnsNames(cert.get())}});
    roots.push_back(cert);
  }
  bp::TlsConfig tls = tlsconfig::NistClientConfig();
  for (const auto& root : roots) tls.trusted_roots.push_back(root.get());

  auto own = certificates_->GetTLSCertificate(std::string(kTlsClientAlias));
  logger_.Debug("Get the client cert", {{"err", own ? std::string() : own.error().Text()}});
  // The current pair is offered to the server only when its leaf is readable and chains to the
  // kept roots at the schedule's clock. Otherwise the context has no client certificate and the
  // request goes without one.
  if (own) {
    X509* leaf = own->chain.front().get();
    Error refused = NistReadable(leaf);
    if (!refused) refused = VerifyForAnyUsage(leaf, roots, options_.schedule.clock());
    if (refused) {
      logger_.Info("Verify the client cert failed", {{"err", refused}});
    } else {
      tls.certificate = leaf;
      tls.private_key = own->key.get();
    }
  }
  return bp::MakeTlsContext(tls);
}

RequestOutcome TlsPki::RequestTlsClientCertificate(const std::string& user,
                                                   const std::string& password) {
  // A failure to build the context is not returned here. It surfaces only after the key, the
  // request and the address have been made, as the failure of the POST.
  auto context = InitTLSConfig();
  auto request = CreateCertificateRequest(settings_.CertRequestOptions, logger_);
  // CreateCertificateRequest has already logged its own failure.
  if (!request) return {0, request.error()};
  // The exchange's own lines carry no ctx pair. Credentials never reach a log
  // line, also not those of a refused address: its error does not repeat it.
  const platform::log::Logger log = platform::log::Root();
  auto url = ParseHttpsUrl(settings_.ServerUrl);
  if (!url) {
    log.Error("Failed to request the TLS certificate", {{"err", url.error()}});
    return {0, url.error()};
  }
  PostRequest post{"text/plain", std::move(request->der),
                   !user.empty() && !password.empty() ? BasicAuthorization(user, password) : ""};
  log.Info("Will request the TLS certificate", {{"url", settings_.ServerUrl}});
  // The stop token ends the exchange at ShutDown or at a process stop.
  auto answer = context ? HttpsPost(*url, post, **context, options_.limits, stopping_.get_token())
                        : Result<PostAnswer>(context.error());
  if (!answer) {
    log.Error("Failed to request the TLS certificate", {{"err", answer.error()}});
    return {0, answer.error()};
  }
  log.Info("Response for the TLS certificate request",
           {{"code", answer->status}, {"status", answer->status_text}});
  // A status other than 200 comes back without an error; RenewTlsClientCertificate reports it from
  // the status.
  if (answer->status != 200) return {answer->status, {}};
  // The pair in use stays unchanged unless UseAnswer stores the returned certificate with the new
  // key.
  return UseAnswer(*answer, request->key);
}

RequestOutcome TlsPki::UseAnswer(const PostAnswer& answer,
                                 const certmanager::PrivateKey& key) const {
  const platform::log::Logger log = platform::log::Root();
  if (answer.body_error) {
    log.Error("Could not read the data for the returned certificate", {{"err", answer.body_error}});
    return {200, answer.body_error};
  }
  auto block = crypto::pem::Decode(answer.body);
  if (!block) {
    log.Error("The returned body is not a PEM encoded data");
    return {200, Error::New("the returned body is not a PEM encoded data")};
  }
  auto parsed = bp::ParseCertificate(block->bytes);
  if (!parsed) {
    log.Error("Could not parse the returned certificate", {{"err", parsed.error()}});
    return {200, parsed.error()};
  }
  Certificate cert(parsed->release(), X509_free);
  // Only a certificate for the new key that the pool's authorities vouch for
  // may replace the pair in use.
  Error unusable;
  // EVP_PKEY_eq returns 1 only for equal keys; 0 and every negative result count as a mismatch.
  if (EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.get()) != 1) {
    unusable = Error::New("the returned certificate does not match the requested key");
  } else if (Error refused = VerifyForAnyUsage(cert.get(), certificates_->GetValidSmgwCerts(),
                                               options_.schedule.clock())) {
    unusable = Error::Wrap("the returned certificate does not verify: " + refused.Text(), refused);
  }
  ossl::ClearErrors();
  if (unusable) {
    log.Error("Could not use the returned certificate", {{"err", unusable}});
    return {200, unusable};
  }
  // An error from storing the certificate becomes the outcome's error, still with status 200.
  return {200, certificates_->StoreCertificate(std::string(kTlsClientAlias), key, cert)};
}

std::shared_ptr<TlsPki> NewTlsPki(std::shared_ptr<config::Configuration> configuration,
                                  std::shared_ptr<certmanager::CertificateManager> certificates,
                                  PkiOptions options) {
  return std::make_shared<TlsPki>(std::move(configuration), std::move(certificates),
                                  std::move(options));
}

}  // namespace orvane::services::pki
