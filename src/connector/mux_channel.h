// One multiplex channel of a session, keyed by its multiplex key: an active
// channel listens locally and opens a stream per accepted connection; every
// channel serves the streams the far side opens for its key. What is done
// with a connection is its mode's (MuxMode); the channel owns the table of
// open connections, the listener and the shutdown.
//
// Threading: the listener runs on a strand of the channel, each connection
// on a strand of its own; the connection table is guarded by a mutex that is
// never held across I/O and is taken after the handler's table lock.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "connector/config.h"
#include "connector/multiplex/session.h"
#include "connector/mux_connection.h"
#include "connector/mux_mode.h"
#include "connector/task_group.h"
#include "platform/log/logger.h"

namespace orvane::connector {

class MuxChannel : public std::enable_shared_from_this<MuxChannel> {
 public:
  // The local connections a channel dials at once for the far side's
  // streams: well below the 1,024 descriptors of a default soft limit, so
  // that a far side opening streams without end cannot take the descriptors
  // that the other channels, listeners and files need.
  static constexpr std::size_t kMaxPassiveDials = 256;

  // `log` is the handler's; the channel adds "sess" and "conn" (its CLS
  // type). New strands come from `io`; every task is one of `tasks`. At most
  // `maxPassiveDials` local connections are dialled at once for the far
  // side's streams.
  MuxChannel(std::shared_ptr<multiplex::Session> session, MuxChannelConfig config,
             const platform::log::Logger& log, boost::asio::any_io_executor io,
             std::shared_ptr<TaskGroup> tasks, std::size_t maxPassiveDials);

  // An active channel starts listening on a task of its own.
  void StartUp();
  // Closes every open stream, cancels the connections' tasks and closes the
  // listener. Never waits; the first call counts.
  void ShutDown();
  // A stream the far side opened for this channel's key.
  void ServeStream(std::shared_ptr<multiplex::Stream> stream);
  MuxState State(const std::string& key) const;

  // What the modes use.
  const MuxChannelConfig& Config() const { return config_; }
  multiplex::Session& Session() const { return *session_; }
  const platform::log::Logger& Log() const { return log_; }
  TaskGroup& Tasks() { return *tasks_; }
  bool ShuttingDown() const { return shutdown_.load(); }
  // The TLS configuration of a passive channel's local dial; null without
  // ExtCert.
  std::shared_ptr<boost::asio::ssl::context> PassiveTls() const { return passiveTls_; }
  // The open connection of stream `id`, or null.
  std::shared_ptr<MuxConnection> Find(multiplex::frame::StreamId id) const;

  // One of the channel's places for a local connection dialled for a far
  // side's stream, held for as long as that connection lives.
  class DialPlace {
   public:
    explicit DialPlace(std::atomic<std::size_t>& taken) : taken_(taken) {}
    ~DialPlace() { --taken_; }
    DialPlace(const DialPlace&) = delete;
    DialPlace& operator=(const DialPlace&) = delete;

   private:
    std::atomic<std::size_t>& taken_;
  };
  // A free place, or null (with a warning for the stream of `log`) when all
  // are taken: the stream then goes without a local connection. The channel
  // outlives the connections that hold its places.
  std::unique_ptr<DialPlace> TakeDialPlace(const platform::log::Logger& log,
                                           multiplex::frame::StreamId id);

 private:
  // Enters `connection` and runs `serve` for it on its strand, cancelled at
  // ShutDown; on every way out its local connection is closed and its
  // stream removed (closed). After ShutDown both are closed at once.
  void Launch(std::shared_ptr<MuxConnection> connection, boost::asio::awaitable<void> serve);
  static boost::asio::awaitable<void> Run(std::shared_ptr<MuxChannel> self,
                                          std::shared_ptr<MuxConnection> connection,
                                          boost::asio::awaitable<void> serve);
  bool AddStream(const std::shared_ptr<MuxConnection>& connection);
  void RemoveStream(const std::shared_ptr<multiplex::Stream>& stream);

  // `self` keeps the channel for as long as it listens: the handler drops
  // its own reference at ShutDown, before the accept loop has seen it.
  boost::asio::awaitable<void> Active(std::shared_ptr<MuxChannel> self);
  boost::asio::awaitable<std::shared_ptr<boost::asio::ip::tcp::acceptor>> OpenListener(
      std::string& error);
  boost::asio::awaitable<void> ServeAccepted(
      std::shared_ptr<MuxConnection> connection,
      std::shared_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> tls);
  boost::asio::awaitable<void> ServePeer(std::shared_ptr<MuxConnection> connection);
  void ServeLinked(const std::shared_ptr<multiplex::Stream>& stream);

  const std::shared_ptr<multiplex::Session> session_;
  const MuxChannelConfig config_;
  const platform::log::Logger log_;
  const boost::asio::any_io_executor io_;
  const boost::asio::any_io_executor strand_;  // the listener's
  const std::shared_ptr<TaskGroup> tasks_;
  const std::shared_ptr<MuxMode> mode_;
  std::shared_ptr<boost::asio::ssl::context> passiveTls_;
  std::atomic<bool> shutdown_{false};
  std::atomic<std::int32_t> sumConnections_{0};
  const std::size_t maxPassiveDials_;
  std::atomic<std::size_t> passiveDials_{0};

  mutable std::mutex mutex_;  // guards the two below
  std::map<multiplex::frame::StreamId, std::shared_ptr<MuxConnection>> connections_;
  std::shared_ptr<boost::asio::ip::tcp::acceptor> listener_;
};

}  // namespace orvane::connector
