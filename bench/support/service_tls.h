// Benchmark plumbing: the TLS contexts of the service's own channels, built
// by the service's own code (services::tlsconfig), so that a benchmark
// offers the suites and the groups that ship and runs the peer checks that
// ship. Each call builds a context of its own, as the service does for each
// channel it starts.
#pragma once

#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <memory>

namespace orvane::bench {

// The direct-TLS link (suites 0xC023, 0xC027, 0xC02B, 0xC02F, groups P-256,
// P-384, P-521) with an own certificate on P-256, as the PKI server issues
// them, and the chain check against `root` alone.
std::shared_ptr<boost::asio::ssl::context> ServiceDirectTls(X509* root);

// The gateway link (the same suites, the Brainpool groups first) with an own
// certificate on brainpoolP384r1, the service's default curve; the gateway
// check runs with the default settings, which accept any gateway.
std::shared_ptr<boost::asio::ssl::context> ServiceGatewayTls();

}  // namespace orvane::bench
