// The client TLS configurations of the CLS channels: the gateway link (TLS
// inside the gateway's SOCKS5 set-up) and the direct-TLS link to a HAN peer.
// Both replace the TLS library's own peer check with one of their own:
//
// - gateway link: with smgw.cert.authenticate on, every certificate the
//   gateway presents must equal a known one (the profile's expected
//   certificate, else the valid self-signed certificates of the gateway
//   pool); an unknown one is announced on "smgw:newcert" for learning while
//   smgw.cert.auto is on or nothing is known, and refused with "unknown
//   certificate" otherwise;
// - direct-TLS link: the peer's chain must lead to one of the valid gateway
//   pool certificates taken when the configuration was built.
//
// A configuration is built at each start of a channel and kept for its whole
// life; the known list and the roots are those of that start, while the two
// switches are read at every handshake.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <vector>

#include "connector/config.h"
#include "crypto/brainpool/tls_context.h"
#include "platform/bus/bus.h"
#include "platform/error/error.h"
#include "platform/log/logger.h"
#include "services/certmanager/certificate_manager.h"
#include "services/config/configuration.h"

namespace orvane::services::tlsconfig {

using connector::Certificate;
using platform::error::Result;
using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

// What the peer checks use of the connector service: the live settings, its
// logger and the bus on which new gateway certificates are announced.
struct LinkServices {
  std::shared_ptr<config::Configuration> configuration;
  std::shared_ptr<platform::bus::Bus> bus;
  platform::log::Logger logger;
};

// The client settings the direct-TLS link and the PKI link share: TLS 1.2
// with the suites 0xC023, 0xC027, 0xC02B, 0xC02F, 0xC02B, 0xC02F (the
// library offers the repeated two once) and the groups 23, 24, 25.
crypto::brainpool::TlsConfig NistClientConfig();

// The gateway link of `channel`: TLS 1.2, groups 26, 27, 28, 23, 24, 25,
// the channel's own certificate, and the gateway check over `known`.
Result<TlsContext> InitSmgwTLSConfig(const connector::ClsChannelConfig& channel,
                                     std::vector<Certificate> known, const LinkServices& services);

// The direct-TLS link of `channel`: TLS 1.2, groups 23, 24, 25, the channel's
// own certificate, and the chain check against `roots`.
Result<TlsContext> InitTlsOnlyTLSConfig(const connector::ClsChannelConfig& channel,
                                        std::vector<Certificate> roots,
                                        const LinkServices& services);

// The configuration a filled channel configuration needs: the direct-TLS one
// when UseTlsOnly is set (roots: GetValidGwCerts), else the gateway one
// (known: the channel's SmgwCert when set, else GetValidSmgwCerts).
Result<TlsContext> InitTLSConfig(const connector::ClsChannelConfig& channel,
                                 const certmanager::CertificateManager& certificates,
                                 const LinkServices& services);

}  // namespace orvane::services::tlsconfig
