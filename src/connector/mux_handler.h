// The handler of a multiplex CLS channel: for each connection its channel
// establishes, one multiplex session in the client role and, over it, the
// profile's multiplex channels, started from the shared configuration table
// and changed by start and stop commands.
//
// Threading: HandleConnection and its command loop run on the CLS channel's
// strand (which is also the session's); the channels and their connections
// run on strands of their own. The table lock guards the running channels
// and the current session; it is never held across I/O and is taken before a
// channel's own mutex.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connector/handler.h"
#include "connector/multiplex/config.h"
#include "connector/mux_channel.h"
#include "connector/mux_command_queue.h"
#include "platform/log/logger.h"

namespace orvane::connector {

class MuxClsChannelHandler final : public ClsChannelHandler,
                                   public MuxCommandTarget,
                                   public std::enable_shared_from_this<MuxClsChannelHandler> {
 public:
  struct Settings {
    std::string sessionName;                    // the CLS channel's name
    std::shared_ptr<MuxConfigTable> muxConfig;  // the channel's own table, shared
    std::string ntpAddress;
    bool enableNtp = false;
    // Every session's settings but its name and start-settings handler,
    // which are the handler's; zero fields take their defaults.
    multiplex::Config session;
    // Local connections each channel may dial at once for the far side's
    // streams.
    std::size_t maxPassiveDials = MuxChannel::kMaxPassiveDials;
  };

  // `strand` is the CLS channel's; new strands come from `io`.
  MuxClsChannelHandler(boost::asio::any_io_executor strand, boost::asio::any_io_executor io,
                       Settings settings, platform::log::Logger log);

  // The channel's stop: ends the running session and any later
  // HandleConnection at once. Never waits.
  void Close() override;
  // Runs one session until it dies, then shuts its channels down and waits
  // until every task of the session has ended.
  boost::asio::awaitable<void> HandleConnection(
      std::shared_ptr<platform::stream::Stream> connection) override;
  MuxCommandTarget* Multiplex() override { return this; }

  // Never wait. While no session runs, commands are dropped: the next
  // session starts every configured channel anyway; so are the commands that
  // find the session's queue full (with a warning).
  void QueueStart(const std::string& key) override;
  void QueueStop(const std::string& key) override;
  std::vector<MuxState> MuxStates() const override;

 private:
  struct Run;

  void Queue(MuxCommand command);
  boost::asio::awaitable<void> Serve(std::shared_ptr<Run> run);
  boost::asio::awaitable<void> Handle(Run& run, MuxCommand command);
  boost::asio::awaitable<void> Start(Run& run, const std::string& key);
  void ServeStream(const std::string& key, std::shared_ptr<multiplex::Stream> stream);
  boost::asio::awaitable<void> Stop(Run& run, const std::string& key);
  boost::asio::awaitable<void> AcceptStreams(std::shared_ptr<Run> run);
  static boost::asio::awaitable<void> OnStartSettings(std::weak_ptr<MuxClsChannelHandler> self,
                                                      std::weak_ptr<Run> run);
  // The end of one connection: its channels shut down, its queue and its
  // session closed. Never waits; the first call per session counts.
  void EndRun(Run& run);

  const boost::asio::any_io_executor strand_;
  const boost::asio::any_io_executor io_;
  const Settings settings_;
  const platform::log::Logger log_;
  std::atomic<bool> closed_{false};

  mutable std::mutex mutex_;  // the table lock: guards the two below
  std::map<std::string, std::shared_ptr<MuxChannel>> channels_;
  std::shared_ptr<Run> current_;
};

}  // namespace orvane::connector
