// What a multiplex channel's mode (TCP, FTP, HTTPS_PROXY) does with the
// connections the channel hands it. A channel picks its mode's handling once,
// when it is built; the handling keeps per-connection state in its coroutines
// (and per-channel state in itself), never in the channel.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "connector/config.h"
#include "connector/mux_connection.h"

namespace orvane::connector {

class MuxChannel;

class MuxMode {
 public:
  virtual ~MuxMode() = default;
  // A local connection an active channel accepted (`connection.local`, its
  // TLS handshake done) with the stream opened for it. Runs on the
  // connection's strand; the channel closes both when it returns.
  virtual boost::asio::awaitable<void> ServeAccepted(MuxChannel& channel,
                                                     std::shared_ptr<MuxConnection> connection) = 0;
  // A stream the far side opened for the channel (not a linked one); no
  // local connection yet. The same rules.
  virtual boost::asio::awaitable<void> ServePeerStream(
      MuxChannel& channel, std::shared_ptr<MuxConnection> connection) = 0;
};

// The handling of `mode`; null for a mode that serves nothing.
std::shared_ptr<MuxMode> NewMuxMode(MuxChannelMode mode);

}  // namespace orvane::connector
