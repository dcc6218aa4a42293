// The only entry into the gateway connector: one CLS channel per started
// communication profile, registered under the profile's name.
//
// Threading: every channel runs on a strand of one of the executors it is
// given, picked in turn as channels start, and everything of that channel
// (its dials, its handshake, both directions of its relay, a multiplex
// handler's streams) stays on that executor. The executors are meant to be
// io_contexts with one thread each (platform::iopool): a channel's work is
// serialised by its strand anyway, so a second thread on the same context
// can only take turns with the first, and handing over a turn costs a
// wake-up (a futex call, or an epoll_ctl to interrupt the reactor). With one
// thread per context the thread that completes a read runs the write that
// follows, and busy channels on different contexts still use different
// cores.
// Chosen by measurement (bench/relay, 64 MB per relay and run, 2 x 3 rounds
// alternating with the former model of two threads on one context, relay
// and endpoints pinned apart, on a machine shared with other work): futex
// calls fell from 1173 to 214 and epoll_ctl from 306 to 126 per benchmark
// run, the relay threads' sleeps from 2-4 to 0.2-0.3 per MB. CPU per MB did
// not fall with it: on one relay core it rose by about 12% on the TLS paths
// (direct TLS 2.39-2.44 -> 2.67-2.76 ms), on two it fell by up to 15%. One
// connection's throughput fell on the loaded machine: the second thread used
// to do the socket calls of the other direction in parallel (and drew a
// second share of a contended core); one connection gets one core now, as it
// would on a single-core device.
//
// The Connector's operations are called from outside the I/O threads and
// never wait on I/O while holding the registry lock; ShutDown waits for the
// channels' loops and must not run on an I/O thread. The executors must keep
// running until ShutDown has returned.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "connector/config.h"
#include "platform/error/error.h"
#include "platform/log/logger.h"

namespace orvane::connector {

class ClsChannel;

class Connector {
 public:
  // Logs "Starting". Every channel on `executor`.
  explicit Connector(boost::asio::any_io_executor executor);
  // Channels spread across `executors` (at least one).
  explicit Connector(std::vector<boost::asio::any_io_executor> executors);
  ~Connector();
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  // Registers a new channel under config.Name and starts its reconnect loop.
  // A channel already registered under that name is stopped first.
  platform::error::Error StartClsChannel(ClsChannelConfig config);
  // Stops and unregisters the channel; false when none is registered under
  // `name`. Does not wait for the channel's loop to end.
  bool StopClsChannel(const std::string& name);
  connector::ConnectionState ConnectionState(const std::string& name) const;

  // The three multiplex operations; names without a channel are logged and
  // ignored. They queue commands outside the registry lock and never wait: a
  // command that finds its channel's queue full is dropped with a warning.
  void StartMuxConnection(const std::string& name, MuxChannelConfig config);
  void StopMuxConnection(const std::string& name, const std::string& clsType,
                         const std::string& clsId);
  void ActivateMuxConnection(const std::string& name, const std::string& clsType,
                             const std::string& clsId, bool active);

  // Stops every channel and waits until every loop has ended. Nothing else
  // is called afterwards.
  void ShutDown();

 private:
  struct WaitGroup;

  std::shared_ptr<ClsChannel> Find(const std::string& name) const;

  // The executor of the next channel to start.
  boost::asio::any_io_executor NextExecutor();

  std::vector<boost::asio::any_io_executor> executors_;
  std::atomic<std::size_t> nextExecutor_{0};
  platform::log::Logger log_;
  std::shared_ptr<WaitGroup> running_;
  mutable std::shared_mutex registryMutex_;
  std::map<std::string, std::shared_ptr<ClsChannel>> registry_;
};

}  // namespace orvane::connector
