/*
 * Runs one multiplex client session per connection of the CLS channel. HandleConnection builds a
 * Run and publishes it as current_. Serve sends the settings and starts every configured channel
 * directly. It then spawns the session watch, stream accepting and the optional NTP relay, and
 * drains the command queue. Start, Stop and passive-stream commands change channels_, which is
 * also read by Queue, MuxStates and EndRun under mutex_. EndRun is reached from Close, from an
 * early stop or from the end of Serve, and takes effect once per Run.
 */
#include "connector/mux_handler.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "connector/multiplex/session.h"
#include "connector/mux_ntp_relay.h"

namespace orvane::connector {

namespace asio = boost::asio;

// What belongs to one connection's session.
struct MuxClsChannelHandler::Run {
  std::shared_ptr<multiplex::Session> session;
  // Serve's loop is its only consumer; AcceptStreams and Queue produce into it, and closing it
  // releases both the loop and a blocked AsyncPush.
  std::shared_ptr<MuxCommandQueue> commands;
  std::shared_ptr<TaskGroup> tasks;
  std::atomic<bool> closing{false};  // set once the connection ends
};

namespace {

// Once the session is dead, closing the queue makes Next return nothing and ends Serve's loop.
asio::awaitable<void> CloseWhenDead(std::shared_ptr<multiplex::Session> session,
                                    std::shared_ptr<MuxCommandQueue> commands) {
  co_await session->Dead();
  commands->Close();
}

}  // namespace

MuxClsChannelHandler::MuxClsChannelHandler(asio::any_io_executor strand, asio::any_io_executor io,
                                           Settings settings, platform::log::Logger log)
    : strand_(std::move(strand)),
      io_(std::move(io)),
      settings_(std::move(settings)),
      log_(std::move(log)) {}

void MuxClsChannelHandler::Close() {
  // The flag is set before current_ is read, so a HandleConnection that publishes its Run after
  // this read sees the flag at its own later check.
  closed_.store(true);
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    run = current_;
  }
  if (run) EndRun(*run);
}

void MuxClsChannelHandler::EndRun(Run& run) {
  // exchange lets only the first caller per Run go on; every later call returns at once.
  if (run.closing.exchange(true)) return;
  std::map<std::string, std::shared_ptr<MuxChannel>> channels;
  {
    std::lock_guard lock(mutex_);
    // closing is already set here, and Start checks it under this same lock. So a concurrent Start
    // either inserted its channel before this swap, and that channel is shut down below, or it
    // sees closing and inserts nothing.
    channels.swap(channels_);
    // current_ is cleared only while it still is this Run.
    if (current_.get() == &run) current_.reset();
  }
  for (const auto& [key, channel] : channels) channel->ShutDown();
  run.commands->Close();
  log_.Debug("Close the multiplex session");
  run.session->Close();
}

asio::awaitable<void> MuxClsChannelHandler::HandleConnection(
    std::shared_ptr<platform::stream::Stream> connection) {
  if (closed_.load()) co_return;
  log_.Info("Will use the multiplex protocol");
  auto run = std::make_shared<Run>();
  run->tasks = std::make_shared<TaskGroup>(strand_);
  run->commands = std::make_shared<MuxCommandQueue>(strand_);
  multiplex::Config config = settings_.session;
  config.SessionName = settings_.sessionName;
  // Weak pointers keep the session's callback from holding the handler or the Run alive.
  config.StartSettingsHandler = [self = weak_from_this(), weakRun = std::weak_ptr<Run>(run)] {
    return OnStartSettings(self, weakRun);
  };
  run->session = multiplex::Client(std::move(connection), std::move(config));
  {
    std::lock_guard lock(mutex_);
    current_ = run;
  }
  // A stop that came before the session was known could not end it.
  if (closed_.load()) EndRun(*run);
  try {
    co_await Serve(run);
  } catch (const boost::system::system_error&) {
    // the channel's stop cancels its task; the session ends below
  }
  // Reached after every normal way out of Serve, such as a failed settings send or a dead session.
  EndRun(*run);
  // The next connection may bind the same listeners only once these are gone.
  co_await run->tasks->Wait();
}

asio::awaitable<void> MuxClsChannelHandler::Serve(std::shared_ptr<Run> run) {
  auto failed = co_await run->session->SendSettings(true);
  if (failed) {
    log_.Error("Failed to send the settings over the multiplex channel",
               {{"error", failed.Text()}});
    co_return;
  }
  // Spawned only once the settings were sent; on an earlier return, EndRun closes the queue
  // instead.
  run->tasks->Spawn(strand_, CloseWhenDead(run->session, run->commands), log_, "session watch");
  // Started here rather than queued: the loop below is the queue's only
  // consumer, so more configurations than the queue holds would block it.
  for (const auto& [key, config] : settings_.muxConfig->Snapshot()) {
    MuxCommand start{MuxCommandCode::kStart, key, nullptr};
    co_await Handle(*run, std::move(start));
  }
  run->tasks->Spawn(strand_, AcceptStreams(run), log_, "stream accepting");
  if (settings_.enableNtp) {
    // The relay gets a fresh strand from io_. The closing flag and task group it takes by
    // reference outlive it, because HandleConnection keeps the Run until the tasks have ended.
    auto ntpStrand = asio::make_strand(io_);
    run->tasks->Spawn(
        ntpStrand,
        RelayNtp(ntpStrand, run->session, settings_.ntpAddress, run->closing, log_, *run->tasks),
        log_, "NTP relay");
  }
  for (;;) {
    auto command = co_await run->commands->Next();
    if (!command) co_return;  // the session died
    co_await Handle(*run, std::move(*command));
  }
}

asio::awaitable<void> MuxClsChannelHandler::Handle(Run& run, MuxCommand command) {
  log_.Info("Handle MUX command",
            {{"cmd", static_cast<int>(command.code)}, {"clskey", command.clsKey}});
  switch (command.code) {
    case MuxCommandCode::kStart:
      co_await Start(run, command.clsKey);
      break;
    case MuxCommandCode::kPassiveStream:
      // Not awaited, so handing a stream to its channel does not suspend the command loop.
      ServeStream(command.clsKey, std::move(command.stream));
      break;
    case MuxCommandCode::kStop:
      co_await Stop(run, command.clsKey);
      break;
  }
}

asio::awaitable<void> MuxClsChannelHandler::Start(Run& run, const std::string& key) {
  auto config = settings_.muxConfig->Get(key);
  if (!config) co_return;
  {
    std::lock_guard lock(mutex_);
    // Start runs only from Serve, one call at a time, so no other insert of this key can happen
    // before the one below.
    if (channels_.contains(key)) {
      log_.Debug("There is already a stream for the given cls type. Do nothing", {{"clskey", key}});
      co_return;
    }
  }
  // Named: GCC 12 may destroy a temporary of a co_await expression twice.
  const std::string mode = String(config->Mode);
  co_await run.session->SendInfo(config->ClsType, config->ClsID, config->OrvID, mode,
                                 config->Active, false);
  auto channel = std::make_shared<MuxChannel>(run.session, std::move(*config), log_, io_, run.tasks,
                                              settings_.maxPassiveDials);
  {
    std::lock_guard lock(mutex_);
    // If EndRun has already swapped the table out, the channel is neither inserted nor started.
    if (run.closing.load()) co_return;  // the connection ended meanwhile
    channels_[key] = channel;
  }
  channel->StartUp();
}

void MuxClsChannelHandler::ServeStream(const std::string& key,
                                       std::shared_ptr<multiplex::Stream> stream) {
  std::shared_ptr<MuxChannel> channel;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(key);
    if (it != channels_.end()) channel = it->second;
  }
  // A stream whose key has no running channel is closed rather than left open.
  if (!channel) {
    log_.Debug(
        "There is no configuration for the given cls type. Close the given stream and do "
        "nothing",
        {{"clskey", key}});
    stream->Close();
    return;
  }
  channel->ServeStream(std::move(stream));
}

asio::awaitable<void> MuxClsChannelHandler::Stop(Run& run, const std::string& key) {
  std::shared_ptr<MuxChannel> channel;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(key);
    if (it == channels_.end()) co_return;
    channel = it->second;
    // Removed before the await, so MuxStates and a later Start no longer see it while its stop is
    // announced.
    channels_.erase(it);
  }
  const auto& config = channel->Config();
  const std::string mode = String(config.Mode);
  co_await run.session->SendInfo(config.ClsType, config.ClsID, config.OrvID, mode, config.Active,
                                 true);
  channel->ShutDown();
}

asio::awaitable<void> MuxClsChannelHandler::AcceptStreams(std::shared_ptr<Run> run) {
  for (;;) {
    log_.Info("Wait for a multiplex stream open");
    multiplex::MuxError err;
    auto stream = co_await run->session->AcceptStream(err);
    if (!stream) {
      // A failure after EndRun began is expected and ends quietly. Any other failure closes the
      // session, whose death then closes the queue and ends Serve.
      if (!run->closing.load()) {
        log_.Error("Error accepting stream", {{"err", err.Text()}});
        run->session->Close();
      }
      co_return;
    }
    log_.Debug("New passive stream", {{"str", stream->Id()}});
    auto key = MuxKey(stream->ClsType(), stream->UserId());
    MuxCommand serve{MuxCommandCode::kPassiveStream, key, stream};
    // AsyncPush waits while the queue is full, so accepting pauses rather than dropping streams.
    // False means the queue was closed.
    const bool pushed = co_await run->commands->AsyncPush(std::move(serve));
    if (!pushed) {
      stream->Close();
      co_return;
    }
    log_.Debug("Pushed Mux cmd",
               {{"cmd", static_cast<int>(MuxCommandCode::kPassiveStream)}, {"clskey", key}});
  }
}

// Runs as the session's start-settings handler. It resends the settings and announces every entry
// of the configuration table with the same info a Start sends, and does nothing once the handler
// or the Run is gone.
asio::awaitable<void> MuxClsChannelHandler::OnStartSettings(
    std::weak_ptr<MuxClsChannelHandler> weak, std::weak_ptr<Run> weakRun) {
  auto self = weak.lock();
  auto run = weakRun.lock();
  if (!self || !run) co_return;
  auto failed = co_await run->session->SendSettings(true);
  if (failed) {
    self->log_.Error("Send setting failed, close session", {{"err", failed.Text()}});
    run->session->Close();
    co_return;
  }
  for (const auto& [key, config] : self->settings_.muxConfig->Snapshot()) {
    const std::string mode = String(config.Mode);
    co_await run->session->SendInfo(config.ClsType, config.ClsID, config.OrvID, mode, config.Active,
                                    false);
  }
}

void MuxClsChannelHandler::Queue(MuxCommand command) {
  std::shared_ptr<MuxCommandQueue> commands;
  {
    std::lock_guard lock(mutex_);
    // The queue pointer is copied under the lock so that the push itself runs without holding it.
    if (current_) commands = current_->commands;
  }
  const platform::log::Pairs pairs{{"cmd", static_cast<int>(command.code)},
                                   {"clskey", command.clsKey}};
  if (!commands) {
    log_.Debug("No multiplex session runs, the next one starts from the configuration", pairs);
    return;
  }
  switch (commands->TryPush(std::move(command))) {
    case MuxCommandQueue::Offer::kQueued:
      break;
    case MuxCommandQueue::Offer::kFull:
      // The session's command loop is stuck (its far side reads nothing, so
      // its writes wait), and the caller serves every channel: it must not
      // wait here. The session ends at its keep-alive limit, and the next
      // one starts every configured entry.
      log_.Warn("The multiplex command queue is full, the command is dropped", pairs);
      break;
    case MuxCommandQueue::Offer::kClosed:
      log_.Debug("The multiplex session ended before the command could be queued", pairs);
      break;
  }
}

void MuxClsChannelHandler::QueueStart(const std::string& key) {
  Queue(MuxCommand{MuxCommandCode::kStart, key, nullptr});
}

void MuxClsChannelHandler::QueueStop(const std::string& key) {
  Queue(MuxCommand{MuxCommandCode::kStop, key, nullptr});
}

std::vector<MuxState> MuxClsChannelHandler::MuxStates() const {
  // The table lock is held across every State call, so the list reflects a single moment of the
  // table.
  std::lock_guard lock(mutex_);
  std::vector<MuxState> states;
  for (const auto& [key, channel] : channels_) states.push_back(channel->State(key));
  return states;
}

}  // namespace orvane::connector
