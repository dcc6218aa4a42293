// FTP over a multiplex channel (mode FTP): each local client accepted by an
// active channel, and each control stream the far side opens, is one FTP
// control connection, which takes the far side's streams linked to it as its
// data connections.
#pragma once

#include "connector/mux_mode.h"

namespace orvane::connector {

class MuxFtpHandling final : public MuxMode {
 public:
  // The local side is the FTP client (mode 2).
  boost::asio::awaitable<void> ServeAccepted(MuxChannel& channel,
                                             std::shared_ptr<MuxConnection> connection) override;
  // The local side is the FTP server at the channel's destination (mode 1),
  // dialled over plain TCP even when the channel has an external certificate.
  boost::asio::awaitable<void> ServePeerStream(MuxChannel& channel,
                                               std::shared_ptr<MuxConnection> connection) override;
};

}  // namespace orvane::connector
