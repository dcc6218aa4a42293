// What a CLS channel hands its established connections to: plain forwarding
// to the local peer, or the multiplex handler.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "connector/config.h"
#include "platform/stream/stream.h"

namespace orvane::connector {

// The multiplex handler's side of StartMuxConnection, StopMuxConnection,
// ActivateMuxConnection and ConnectionState. Called from outside the I/O
// threads.
class MuxCommandTarget {
 public:
  virtual ~MuxCommandTarget() = default;
  // Queue a start or stop command for the multiplex key; never wait (a
  // command that finds no room is dropped), so that a stuck channel cannot
  // hold up its caller.
  virtual void QueueStart(const std::string& key) = 0;
  virtual void QueueStop(const std::string& key) = 0;
  // One entry per running multiplex channel, in no particular order.
  virtual std::vector<MuxState> MuxStates() const = 0;
};

class ClsChannelHandler {
 public:
  virtual ~ClsChannelHandler() = default;
  // Ends a running HandleConnection (and any later one as soon as it starts)
  // and releases the handler's resources. Called once, from any thread, while
  // the Connector holds its registry lock: it must not wait for I/O.
  virtual void Close() = 0;
  // Takes over an established connection until it or the handler ends.
  // Runs on the channel's strand, once per established connection.
  virtual boost::asio::awaitable<void> HandleConnection(
      std::shared_ptr<platform::stream::Stream> connection) = 0;
  // The multiplex side, or null for a handler without multiplexing.
  virtual MuxCommandTarget* Multiplex() { return nullptr; }
};

}  // namespace orvane::connector
