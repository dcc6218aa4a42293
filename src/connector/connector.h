// The only entry into the gateway connector: one CLS channel per started
// communication profile, registered under the profile's name.
//
// Threading: the Connector runs every channel on a strand of the executor it
// is given (an io_context with a few threads, owned by its creator). Its
// operations are called from outside the I/O threads and never wait on I/O
// while holding the registry lock; ShutDown waits for the channels' loops and
// must not run on an I/O thread. The executor must keep running until
// ShutDown has returned.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "connector/config.h"
#include "platform/error/error.h"
#include "platform/log/logger.h"

namespace orvane::connector {

class ClsChannel;

class Connector {
 public:
  // Logs "Starting".
  explicit Connector(boost::asio::any_io_executor executor);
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
  // ignored. They queue commands outside the registry lock (queueing may wait
  // for room), so never call them on an I/O thread.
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

  boost::asio::any_io_executor executor_;
  platform::log::Logger log_;
  std::shared_ptr<WaitGroup> running_;
  mutable std::shared_mutex registryMutex_;
  std::map<std::string, std::shared_ptr<ClsChannel>> registry_;
};

}  // namespace orvane::connector
