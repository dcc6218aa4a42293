// The NTP bridge for a plain NTP profile: NTP requests of local systems
// arrive as UDP datagrams on `ntp.address`; the bridge hands each to the NTP
// profile's CLS channel, whose local peer is a loopback TCP listener of the
// bridge, and sends what comes back to the sender of the latest request:
// each read of that connection as one datagram, or as the several answers it
// holds (answers.h).
// The two sides meet through the bus ("ntp:req", "ntp:rsp"); the channel is
// started and stopped through "ntp:active" by the two callbacks.
//
// Both queues hold at most 10 packets: what arrives while a queue is full is
// dropped with a debug line, so a flood never grows memory. Every task runs
// on one strand of the given executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "connector/signal.h"
#include "platform/bus/bus.h"
#include "platform/log/logger.h"
#include "services/config/configuration.h"
#include "services/ntp/packet_queue.h"

namespace orvane::services::ntp {

class NtpBridge : public std::enable_shared_from_this<NtpBridge> {
 public:
  struct Callbacks {
    // Announces the start of the NTP profile's channel towards the port, for
    // a request that arrived; false when the channel is not to be started
    // now (its last start failed): the request is then dropped.
    std::function<bool(int port)> startCls;
    // Announces its stop (the idle time-out).
    std::function<void()> stopCls;
  };

  // `log` is the connector service's logger; the bridge adds ctx=ntp.
  static std::shared_ptr<NtpBridge> Create(boost::asio::any_io_executor executor,
                                           std::shared_ptr<platform::bus::Bus> bus,
                                           const config::NtpConfiguration& settings,
                                           const platform::log::Logger& log, Callbacks callbacks);

  // Opens the loopback listener and the UDP socket and starts the tasks.
  // Blocks for the address lookup: never call it on an I/O thread.
  void StartUp();
  // Ends the bridge: no event reaches it any more, the queues close, the UDP
  // socket, the listener and an open loopback connection are closed. The
  // channel that served it is the caller's to stop or move. Returns when
  // every task has ended, so a new bridge can open the same address. Never
  // on an I/O thread.
  void ShutDown();

  // The loopback listener's port; 0 without one.
  int LoopbackPort() const { return loopbackPort_; }

 private:
  struct Connection;

  NtpBridge(boost::asio::any_io_executor strand, std::shared_ptr<platform::bus::Bus> bus,
            const config::NtpConfiguration& settings, platform::log::Logger log,
            Callbacks callbacks);

  bool OpenUdp();
  bool OpenLoopback();
  void Spawn(boost::asio::awaitable<void> task);
  // A delivery from the bus; a full or closed queue drops the packet.
  void Offer(PacketQueue& queue, const std::string& packet, const char* what);

  boost::asio::awaitable<void> Receiver();
  boost::asio::awaitable<void> Sender();
  boost::asio::awaitable<void> AcceptLoop();
  boost::asio::awaitable<void> Serve(std::shared_ptr<Connection> connection);
  // Closes the connection and stops its writer (on the strand).
  void EndConnection(const std::shared_ptr<Connection>& connection);
  boost::asio::awaitable<void> Writer(std::shared_ptr<Connection> connection);

  boost::asio::any_io_executor strand_;
  std::shared_ptr<platform::bus::Bus> bus_;
  platform::log::Logger log_;
  Callbacks callbacks_;
  std::string ntpAddress_;
  std::chrono::nanoseconds idleTimeout_;
  std::chrono::nanoseconds writeTimeout_;

  std::atomic<bool> closing_{false};
  connector::Signal closed_;
  PacketQueue toClient_;
  PacketQueue toServer_;
  boost::asio::ip::udp::socket udp_;
  boost::asio::ip::tcp::acceptor loopback_;
  int loopbackPort_ = 0;
  // Touched on the strand only.
  std::optional<boost::asio::ip::udp::endpoint> lastRemoteAddress_;
  std::shared_ptr<Connection> current_;

  std::mutex mutex_;  // guards the fields below
  std::condition_variable tasksEnded_;
  int tasks_ = 0;
  std::optional<platform::bus::SubscriptionId> requests_, responses_;
};

}  // namespace orvane::services::ntp
