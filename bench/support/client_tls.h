// Benchmark plumbing: the client TLS context of a channel towards the gateway
// simulator or a TLS server, with a brainpoolP384r1 certificate of its own and
// a peer check that accepts any server.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "crypto/brainpool/tls_context.h"
#include "support/tls/certs.h"

namespace orvane::bench {

inline std::shared_ptr<boost::asio::ssl::context> ClientContext(
    std::vector<std::uint16_t> groups, std::vector<std::uint16_t> suites = {}) {
  auto key = support::tls::MakeEcKey("brainpoolP384r1");
  auto cert = support::tls::MakeCertificate(key.get(), {});
  crypto::brainpool::TlsConfig config;
  config.role = crypto::brainpool::TlsRole::Client;
  config.groups = std::move(groups);
  if (!suites.empty()) config.cipher_suites = std::move(suites);
  config.certificate = cert.get();
  config.private_key = key.get();
  config.verify_peer = [](std::span<X509* const>) { return platform::error::Error(); };
  auto context = crypto::brainpool::MakeTlsContext(config);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().Text().c_str());
    std::exit(1);
  }
  return *context;
}

}  // namespace orvane::bench
