// Plain forwarding over a multiplex channel (modes TCP and HTTPS_PROXY).
#pragma once

#include "connector/mux_mode.h"

namespace orvane::connector {

class MuxTcpMode final : public MuxMode {
 public:
  // Relays the accepted connection and its stream both ways.
  boost::asio::awaitable<void> ServeAccepted(MuxChannel& channel,
                                             std::shared_ptr<MuxConnection> connection) override;
  // Waits for the stream's first byte before it dials the channel's local
  // destination (over TLS with ExtCert), writes that byte first and relays.
  boost::asio::awaitable<void> ServePeerStream(MuxChannel& channel,
                                               std::shared_ptr<MuxConnection> connection) override;
};

}  // namespace orvane::connector
