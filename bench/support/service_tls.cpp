/*
 * Builds the service's direct-TLS and gateway client contexts through services::tlsconfig. The
 * configuration, bus and logger are built once and shared, and each link type gets an own
 * certificate made once. Any build error is printed and ends the process with status 1.
 */
#include "service_tls.h"

#include <cstdio>
#include <cstdlib>

#include "platform/log/logger.h"
#include "services/tlsconfig/tls_config.h"
#include "support/tls/certs.h"

namespace orvane::bench {
namespace {

namespace tlsconfig = services::tlsconfig;

tlsconfig::LinkServices Services() {
  // A function-local static, built once on the first call (initialisation is thread-safe since
  // C++11) and shared by every context.
  static const tlsconfig::LinkServices services{std::make_shared<services::config::Configuration>(),
                                                std::make_shared<platform::bus::Bus>(),
                                                platform::log::Root().With({{"ctx", "bench"}})};
  return services;
}

// An own certificate on `curve`, made once and shared by every channel, as
// the key store's one entry is.
connector::TlsCertificate OwnCertificate(const char* curve) {
  auto key = support::tls::MakeEcKey(curve);
  auto cert = support::tls::MakeCertificate(key.get(), {});
  // The released key and certificate move into holders with their matching free functions, so the
  // returned TlsCertificate owns them.
  return {{connector::Certificate(cert.release(), X509_free)},
          std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free)};
}

std::shared_ptr<boost::asio::ssl::context> Take(tlsconfig::Result<tlsconfig::TlsContext> context) {
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().Text().c_str());
    std::exit(1);
  }
  return *context;
}

}  // namespace

std::shared_ptr<boost::asio::ssl::context> ServiceDirectTls(X509* root) {
  static const connector::TlsCertificate own = OwnCertificate("prime256v1");
  connector::ClsChannelConfig channel;
  channel.UseTlsOnly = true;
  channel.MyCert = own;
  // The certificate holder releases one reference when dropped, so this extra reference keeps the
  // caller's root valid.
  X509_up_ref(root);
  return Take(tlsconfig::InitTlsOnlyTLSConfig(channel, {connector::Certificate(root, X509_free)},
                                              Services()));
}

std::shared_ptr<boost::asio::ssl::context> ServiceGatewayTls() {
  static const connector::TlsCertificate own = OwnCertificate("brainpoolP384r1");
  connector::ClsChannelConfig channel;
  channel.MyCert = own;
  // An empty trusted list: only the own certificate is supplied.
  return Take(tlsconfig::InitSmgwTLSConfig(channel, {}, Services()));
}

}  // namespace orvane::bench
