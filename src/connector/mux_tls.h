// The TLS configurations of the local links of the multiplex channels: the
// listener of an active channel with an own certificate, and the dial of a
// passive channel towards a local peer with a known certificate.
//
// Both offer TLS 1.2 only, the four ECDHE AES-128 SHA-256 suites and the
// Brainpool groups before the NIST ones. Their peer check verifies the peer's
// chain against the channel's external certificate alone and then writes the
// text of each presented certificate, each followed by the external
// certificate's text, to standard output.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "connector/config.h"
#include "platform/error/error.h"

namespace orvane::connector {

// Server side; `config.IntCert` must be set. With `ExtCert` a client
// certificate is required and must chain to it; without, none is requested.
platform::error::Result<std::shared_ptr<boost::asio::ssl::context>> InitTLSConfigMuxActive(
    const MuxChannelConfig& config);

// Client side; `config.ExtCert` must be set. The server's chain must lead to
// `ExtCert` and name `ServerName(config)`. Presents `IntCert` when set, else
// no certificate.
platform::error::Result<std::shared_ptr<boost::asio::ssl::context>> InitTLSConfigMuxPassive(
    const MuxChannelConfig& config);

// The name a passive channel expects of its local TLS peer: the common name
// of `ExtCert`'s subject, or the host of `DestAddress` when that is empty.
std::string ServerName(const MuxChannelConfig& config);

}  // namespace orvane::connector
