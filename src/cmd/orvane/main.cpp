// The process: builds everything in order, serves the control channel until
// a stop signal and stops everything in order. Exit statuses: 0 after a stop
// by signal, after -h/--help, or when the control channel's socket cannot be
// opened (after the stop sequence); 1 after an invalid command line or a
// start-up failure, or when serving fails after it began.
// A stop signal during start-up ends the step that is waiting or working and
// stops what was built so far, with status 0.
#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "cmd/orvane/config_dump.h"
#include "cmd/orvane/stop_signal.h"
#include "control/handler/register.h"
#include "control/restapi/configure_orvane.h"
#include "control/restapi/operations/embedded_spec.h"
#include "control/restapi/operations/orvane_api.h"
#include "control/restapi/operations/spec.h"
#include "control/restapi/server.h"
#include "platform/bus/bus.h"
#include "platform/iopool/io_pool.h"
#include "platform/log/format.h"
#include "platform/log/logger.h"
#include "platform/log/setup.h"
#include "platform/net/descriptor_limit.h"
#include "services/config/configuration.h"
#include "services/runtime/runtime.h"
#include "services/runtime/version.h"

namespace {

namespace log = orvane::platform::log;
namespace config = orvane::services::config;
namespace runtime = orvane::services::runtime;
namespace restapi = orvane::control::restapi;
namespace operations = orvane::control::restapi::operations;

// Sockets, timers and strands of the whole process run on these.
constexpr unsigned kIoThreads = 2;
// The control channel's lanes (see control/handler/entry.h): two threads for
// reads that may wait on a service's lock; four for blocking work, which
// takes at most 32 requests at once (the rest are answered 503), so that
// slow requests never hold more than half of the channel's 64 connections.
constexpr unsigned kReadThreads = 2;
constexpr unsigned kBlockingThreads = 4;
constexpr std::size_t kBlockingCapacity = 32;

orvane::platform::error::Error InitializeLogging(const config::Configuration& cfg) {
  const auto& opts = cfg.LoggingOptions;
  return log::InitializeLogging(log::LevelFromName(opts.Level), opts.Filename, opts.MaxSize,
                                opts.MaxBackups);
}

int StoppedDuringStartUp(const log::Logger& root) {
  root.Info("Stopped during start-up");
  return EXIT_SUCCESS;
}

int Run(int argc, char** argv) {
  // A peer that closes a socket must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  orvane::cmd::StopSignals stop_signals;
  auto bus = std::make_shared<orvane::platform::bus::Bus>();
  const log::Logger root = log::Root();
  root.Info("Starting", {{"version", runtime::kVersion}});
  // Every connection, listener and file takes a descriptor, and the soft
  // limit a service is started with is often far below what it may have.
  const auto limit = orvane::platform::net::RaiseDescriptorLimit();
  if (!limit.error.empty()) {
    root.Warn("Could not raise the limit of open files",
              {{"err", limit.error}, {"limit", limit.before}});
  } else if (limit.after != limit.before) {
    root.Info("Raised the limit of open files", {{"from", limit.before}, {"to", limit.after}});
  }

  auto cfg = config::NewConfiguration(argc, argv, stop_signals.Token());
  if (!cfg) {
    if (stop_signals.Requested()) return StoppedDuringStartUp(root);
    root.Crit("Failed loading the configuration", {{"err", cfg.error()}});
    return EXIT_FAILURE;
  }
  if (auto err = InitializeLogging(**cfg)) {
    root.Crit("Failed initializing logging", {{"err", err}});
    return EXIT_FAILURE;
  }
  root.Debug("Config", {{"cfg", orvane::cmd::ConfigDump(**cfg)}});

  // The I/O threads of the process, a context each: the channels spread
  // across them, the control channel on the first.
  orvane::platform::iopool::IoPool io(kIoThreads);
  auto rt = runtime::NewRuntime(bus, *cfg, stop_signals.Token(), io.Executors());
  if (!rt) {
    if (stop_signals.Requested()) return StoppedDuringStartUp(root);
    root.Crit("Failed creating services", {{"err", rt.error()}});
    return EXIT_FAILURE;
  }
  (*rt)->LogConnectorStarted();

  auto spec = operations::AnalyzeSpec(operations::EmbeddedSpec());
  if (!spec) {
    root.Crit("Failed loading swagger", {{"err", spec.error()}});
    return EXIT_FAILURE;
  }
  auto api = operations::NewOrvaneAPI(*spec);
  orvane::platform::lane::Lane reads("reads", kReadThreads);
  orvane::platform::lane::Lane blocking("blocking", kBlockingThreads, kBlockingCapacity);
  orvane::control::handler::RegisterHandlers(*api, *rt, {reads, blocking});
  api->Logger = [log = root.With({{"ctx", "controlChannel"}})](std::string_view message) {
    log.Info(message);
  };

  restapi::Server server(io.Executor(), api->Logger);
  server.Host = (*cfg)->ServerHost;
  server.Port = (*cfg)->ServerPort;
  server.SetHandler(restapi::ConfigureAPI(*api, server.Counters(), blocking));
  // Long answers (the logbook, the console's files) leave freed memory in
  // the arenas of the threads that made them: give it back once it is quiet.
  server.SetIdleWork([&blocking] { blocking.Post([] { malloc_trim(0); }); });
  // The server takes over the stop signals; one that came during start-up
  // stops it as soon as it serves.
  const std::stop_callback on_stop(stop_signals.Token(), [&server] { server.OnStopSignal(); });
  stop_signals.OnLaterSignals([&server] { server.OnStopSignal(); });

  (*rt)->StartUp();
  // Start-up frees much of what it built (the API definition's JSON tree,
  // decoding buffers); hand those pages back instead of keeping them.
  malloc_trim(0);
  const orvane::platform::error::Error serve_error = server.Serve();
  if (serve_error) {
    root.Error("Error running the server", {{"err", serve_error}});
  }

  (*rt)->LogConnectorShutDown();
  (*rt)->ShutDown();
  if (!serve_error) {
    server.Shutdown();
  }
  stop_signals.OnLaterSignals(nullptr);
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
