// The process: builds everything in order, serves until a stop signal and
// stops everything in order. Exit statuses: 0 after a stop by signal or
// after -h/--help; 1 after an invalid command line or a start-up failure.
// A stop signal during start-up ends the step that is waiting or working and
// stops what was built so far, with status 0.
#include <csignal>
#include <cstdlib>
#include <memory>

#include "cmd/orvane/config_dump.h"
#include "cmd/orvane/stop_signal.h"
#include "platform/bus/bus.h"
#include "platform/log/format.h"
#include "platform/log/logger.h"
#include "platform/log/setup.h"
#include "services/config/configuration.h"
#include "services/runtime/runtime.h"
#include "services/runtime/version.h"

namespace {

namespace log = orvane::platform::log;
namespace config = orvane::services::config;
namespace runtime = orvane::services::runtime;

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

  auto rt = runtime::NewRuntime(bus, *cfg, stop_signals.Token());
  if (!rt) {
    if (stop_signals.Requested()) return StoppedDuringStartUp(root);
    root.Crit("Failed creating services", {{"err", rt.error()}});
    return EXIT_FAILURE;
  }
  (*rt)->LogConnectorStarted();
  (*rt)->StartUp();

  stop_signals.Wait();

  (*rt)->LogConnectorShutDown();
  (*rt)->ShutDown();
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
