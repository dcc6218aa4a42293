// One CLS channel: its reconnect loop on a strand of its own, its connection
// attempts (through the gateway proxy or directly over TLS), its handler and
// its stop. Internal to the Connector.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "connector/config.h"
#include "connector/handler.h"
#include "platform/log/logger.h"
#include "platform/stream/stream.h"

namespace orvane::connector {

class ClsChannel : public std::enable_shared_from_this<ClsChannel> {
 public:
  // Shortest wait between two attempts: used for an empty retry list and for
  // entries of zero or less, so a channel never dials again without a pause.
  static constexpr std::chrono::seconds kMinimumWait{1};

  // `strand` is the channel's own; `handler` was built on it.
  ClsChannel(ClsChannelConfig config, std::shared_ptr<ClsChannelHandler> handler,
             platform::log::Logger log, boost::asio::any_io_executor strand);

  // Starts the reconnect loop; `onEnd` runs once the loop has ended.
  void Start(std::function<void()> onEnd);
  // Stops the channel once: ends the loop at whatever it is doing. Returns
  // at once; safe from any thread.
  void Stop();

  bool Connected() const { return connected_.load(); }
  // Whole seconds since the current connection came up; 0 when not up.
  std::int64_t SessionSeconds() const;
  ClsChannelHandler& Handler() { return *handler_; }
  const ClsChannelConfig& Config() const { return config_; }

  // The wait after the attempt number `index` (0-based) of `schedule`.
  static std::chrono::seconds WaitAfter(const std::vector<std::int32_t>& schedule,
                                        std::size_t index);

 private:
  boost::asio::awaitable<void> Loop();
  boost::asio::awaitable<void> Attempt();
  boost::asio::awaitable<void> AttemptDirectTls();
  boost::asio::awaitable<void> AttemptThroughGateway();
  boost::asio::awaitable<void> HandOver(std::shared_ptr<platform::stream::Stream> tls);
  void MarkConnected();
  void MarkDisconnected();

  ClsChannelConfig config_;
  std::shared_ptr<ClsChannelHandler> handler_;
  platform::log::Logger log_;
  boost::asio::any_io_executor strand_;
  boost::asio::cancellation_signal cancel_;  // emitted on the strand only
  std::atomic<bool> stopped_{false};
  std::atomic<bool> connected_{false};
  std::atomic<std::int64_t> startedAt_{0};  // steady clock, nanoseconds
  // The TLS connection handed over inside the gateway proxy, for the stop.
  std::mutex gatewayMutex_;
  std::shared_ptr<platform::stream::Stream> gatewayTls_;
};

}  // namespace orvane::connector
