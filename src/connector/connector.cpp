/*
 * Keeps the registry of CLS channels by profile name: each started channel gets an executor picked
 * in turn, a strand on it, and a multiplex or TCP handler chosen by its configuration. Registry
 * changes take the exclusive lock and lookups the shared one, and the multiplex commands act on a
 * channel only after releasing the lock. A wait group shared with every loop's end callback counts
 * running loops, and ShutDown stops every registered channel, then blocks until that count reaches
 * zero.
 */
#include "connector/connector.h"

#include <boost/asio/strand.hpp>
#include <utility>

#include "connector/cls_channel.h"
#include "connector/mux_handler.h"
#include "connector/tcp_handler.h"

namespace orvane::connector {
namespace {

std::shared_ptr<ClsChannelHandler> NewHandler(const ClsChannelConfig& config,
                                              const platform::log::Logger& log,
                                              const boost::asio::any_io_executor& strand,
                                              const boost::asio::any_io_executor& io) {
  if (config.UseMultiplex) {
    return std::make_shared<MuxClsChannelHandler>(
        strand, io,
        MuxClsChannelHandler::Settings{config.Name,
                                       config.MuxConfig,
                                       config.NtpAddress,
                                       config.EnableMuxNtp,
                                       {},
                                       MuxChannel::kMaxPassiveDials},
        log);
  }
  // Without multiplexing, the handler gets only the strand and the configured local address and
  // port.
  return std::make_shared<TCPClsChannelHandler>(strand, config.LocalIPAddress, config.LocalIPPort,
                                                log);
}

}  // namespace

// Counts the loops that have started and not yet ended. Shared with each
// loop's completion, which may run after the Connector is gone.
struct Connector::WaitGroup {
  std::mutex mutex;
  std::condition_variable zero;
  // Raised by Add before each loop starts and lowered by Done when it ends, so with paired calls
  // it never drops below zero.
  int count = 0;

  void Add() {
    std::lock_guard lock(mutex);
    ++count;
  }
  void Done() {
    std::lock_guard lock(mutex);
    // Waiters care only about zero, so other decrements wake no one.
    if (--count == 0) zero.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex);
    // The predicate returns at once when no loop is running and ignores spurious wake-ups.
    zero.wait(lock, [this] { return count == 0; });
  }
};

Connector::Connector(boost::asio::any_io_executor executor)
    : Connector(std::vector<boost::asio::any_io_executor>{std::move(executor)}) {}

Connector::Connector(std::vector<boost::asio::any_io_executor> executors)
    : executors_(std::move(executors)),
      log_(platform::log::Root().With({{"ctx", "connector"}})),
      running_(std::make_shared<WaitGroup>()) {
  log_.Info("Starting");
}

Connector::~Connector() = default;

boost::asio::any_io_executor Connector::NextExecutor() {
  // Round robin: with three executors the first four channels get executors 0, 1, 2 and 0; the
  // atomic counter gives concurrent starts distinct turns.
  return executors_[nextExecutor_.fetch_add(1) % executors_.size()];
}

platform::error::Error Connector::StartClsChannel(ClsChannelConfig config) {
  auto log = log_.With({{"conn", config.Name}});
  // The channel's context: its handler's own tasks (the multiplex streams)
  // run there too, beside the channel's strand.
  auto io = NextExecutor();
  auto strand = boost::asio::make_strand(io);
  auto handler = NewHandler(config, log, strand, io);
  // Copied because config is moved into the channel next.
  auto name = config.Name;
  auto channel = std::make_shared<ClsChannel>(std::move(config), std::move(handler), log, strand);

  std::unique_lock lock(registryMutex_);
  // A replaced channel that kept running would be out of reach of every stop
  // and keep ShutDown waiting for ever.
  if (auto old = registry_.find(name); old != registry_.end()) old->second->Stop();
  registry_.insert_or_assign(name, channel);
  // Counted before Start, so the end callback's Done never comes before its Add and Wait cannot
  // return while this loop runs.
  running_->Add();
  channel->Start([running = running_] { running->Done(); });
  // Every start reports success here.
  return {};
}

bool Connector::StopClsChannel(const std::string& name) {
  std::unique_lock lock(registryMutex_);
  auto it = registry_.find(name);
  if (it == registry_.end()) {
    log_.Debug("No CLS channel for stopping", {{"name", name}});
    return false;
  }
  it->second->Stop();
  // Erasing drops only the registry's reference; the channel's end callback holds its own, so the
  // object lives on until its loop ends.
  registry_.erase(it);
  return true;
}

ConnectionState Connector::ConnectionState(const std::string& name) const {
  std::shared_lock lock(registryMutex_);
  connector::ConnectionState state;
  auto it = registry_.find(name);
  // An unknown name gives the default state: inactive, disconnected, timer 0, no multiplex states.
  if (it == registry_.end()) return state;
  auto& channel = *it->second;
  state.Active = true;
  state.Connected = channel.Connected();
  state.SessionTimer = state.Connected ? channel.SessionSeconds() : 0;
  if (auto* mux = channel.Handler().Multiplex()) state.MuxStates = mux->MuxStates();
  return state;
}

std::shared_ptr<ClsChannel> Connector::Find(const std::string& name) const {
  std::shared_lock lock(registryMutex_);
  auto it = registry_.find(name);
  // The returned reference keeps the channel usable after the lock is released, even if it is
  // unregistered meanwhile.
  return it == registry_.end() ? nullptr : it->second;
}

void Connector::StartMuxConnection(const std::string& name, MuxChannelConfig config) {
  auto channel = Find(name);
  if (!channel) {
    log_.Debug("No CLS channel for starting a mulitplex channel", {{"name", name}});
    return;
  }
  auto key = config.Key();
  // Stored even when the handler has no multiplex part; the start is queued only when Multiplex()
  // returns one.
  channel->Config().MuxConfig->Set(std::move(config));
  if (auto* mux = channel->Handler().Multiplex()) mux->QueueStart(key);
}

void Connector::StopMuxConnection(const std::string& name, const std::string& clsType,
                                  const std::string& clsId) {
  auto channel = Find(name);
  if (!channel) {
    log_.Debug("No CLS channel for stopping a mulitplex channel", {{"name", name}});
    return;
  }
  auto* mux = channel->Handler().Multiplex();
  // Without a multiplex part the table entry is left in place.
  if (!mux) return;
  auto key = MuxKey(clsType, clsId);
  // A deleted multiplex profile must not come back with the next session; a
  // re-saved one is stored again by the StartMuxConnection that follows.
  channel->Config().MuxConfig->Erase(key);
  mux->QueueStop(key);
}

void Connector::ActivateMuxConnection(const std::string& name, const std::string& clsType,
                                      const std::string& clsId, bool active) {
  auto channel = Find(name);
  if (!channel) {
    log_.Debug("No CLS channel for activating a stream", {{"name", name}});
    return;
  }
  auto* mux = channel->Handler().Multiplex();
  if (!mux) return;
  auto key = MuxKey(clsType, clsId);
  if (active) {
    mux->QueueStart(key);
  } else {
    mux->QueueStop(key);
  }
}

void Connector::ShutDown() {
  log_.Debug("Shutting down the open CLS channels");
  {
    std::shared_lock lock(registryMutex_);
    for (const auto& [name, channel] : registry_) {
      log_.Info("Shutdown CLS channel", {{"conn", name}});
      channel->Stop();
    }
  }
  log_.Debug("Wait for CLS channels to close");
  // Waits outside the lock and also covers loops of channels already removed by StopClsChannel or
  // replaced, since each was counted when it started.
  running_->Wait();
  log_.Info("Shutdown complete");
}

}  // namespace orvane::connector
