// Plain forwarding: relays an established CLS connection to the profile's
// local peer over an auto-reconnecting TCP client, one copy task per
// direction, until either direction ends or the handler is closed.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "connector/handler.h"
#include "connector/signal.h"
#include "platform/log/logger.h"

namespace orvane::connector {

class TCPClsChannelHandler final : public ClsChannelHandler {
 public:
  // `strand` is the channel's; `log` its logger.
  TCPClsChannelHandler(boost::asio::any_io_executor strand, std::string localIPAddress,
                       int localIPPort, platform::log::Logger log);

  void Close() override;
  // Returns when the forwarding ended; `connection` is closed on every way out,
  // after the local connection.
  boost::asio::awaitable<void> HandleConnection(
      std::shared_ptr<platform::stream::Stream> connection) override;

 private:
  boost::asio::any_io_executor strand_;
  std::string localIPAddress_;
  int localIPPort_;
  platform::log::Logger log_;
  Signal closed_;
};

}  // namespace orvane::connector
