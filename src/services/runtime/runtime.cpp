/*
 * Builds the process's services in a fixed order, starts them and stops them. The logbook service
 * comes first because every later service takes a logger from it. The certificate manager and the
 * profile service follow, and then the connector service, which is wired to them, the bus and the
 * executors. A failed build is logged and returned at once, and services built before it are
 * released with their shared pointers.
 */
#include "services/runtime/runtime.h"

#include "services/logbook/events.h"
#include "services/runtime/version.h"

namespace orvane::services::runtime {

using platform::error::Result;

namespace {
// The threads of a runtime that runs its own I/O (tests).
constexpr unsigned kIoThreads = 2;
}  // namespace

Runtime::Runtime(platform::log::Logger logger, logbook::LogbookLogger logbook)
    : logger_(std::move(logger)), logbook_(std::move(logbook)) {}

void Runtime::LogConnectorStarted() {
  logbook_.Info(logbook::EventConnectorStartup, true, "Connector started");
}

void Runtime::LogConnectorShutDown() {
  logbook_.Info(logbook::EventConnectorShutdown, true, "Connector shut down");
}

void Runtime::StartUp() {
  // The connector service starts before the TLS client PKI, and the PKI starts only if it was
  // built.
  ConnectorService->StartUp();
  if (TlsPki) TlsPki->StartUp();
}

void Runtime::ShutDown() {
  // call_once turns a repeated ShutDown, from any thread, into a no-op. The runtime's own I/O pool
  // is stopped last, after the services whose work runs on it.
  std::call_once(shut_down_, [this] {
    ConnectorService->ShutDown();
    LogbookService->ShutDown();
    if (TlsPki) TlsPki->ShutDown();
    if (ownIo_) ownIo_->Stop();
  });
}

Result<std::shared_ptr<Runtime>> NewRuntime(std::shared_ptr<platform::bus::Bus> bus,
                                            std::shared_ptr<config::Configuration> config,
                                            std::stop_token stop,
                                            std::vector<boost::asio::any_io_executor> executors) {
  const auto logger = platform::log::Root().With({{"ctx", "runtime"}});
  logger.Info("Starting", {{"app", kAppName}, {"version", kVersion}});

  auto logbook_service = logbook::NewLogbookService(*config, bus, stop);
  if (!logbook_service) {
    // A stop request that ended the logbook's wait returns its error unlogged.
    if (stop.stop_requested()) return logbook_service.error();
    logger.Error("Could not initialize the logbook service", {{"err", logbook_service.error()}});
    return logbook_service.error();
  }

  auto certificate_manager = certmanager::NewCertificateManager(
      config, (*logbook_service)->NewLogger(logbook::SubjectCertificateManager), bus);
  if (!certificate_manager) {
    logger.Error("Could not initialize the certificate manager",
                 {{"err", certificate_manager.error()}});
    return certificate_manager.error();
  }

  auto profile_service = profiles::NewCommunicationProfileService(
      *config, bus, (*logbook_service)->NewLogger(logbook::SubjectProfileService));
  if (!profile_service) {
    logger.Error("Could not initialize the communication profile service",
                 {{"err", profile_service.error()}});
    return profile_service.error();
  }

  std::unique_ptr<platform::iopool::IoPool> own_io;
  // An empty executor list means the caller gave no I/O threads, so a pool of kIoThreads threads
  // is made here. The runtime owns it and stops it in ShutDown.
  if (executors.empty()) {
    own_io = std::make_unique<platform::iopool::IoPool>(kIoThreads);
    executors = own_io->Executors();
  }
  // The connector service runs on the first executor, while the connector receives every executor
  // to spread its channels over.
  auto connector_service = connectorservice::NewConnectorService(
      {bus, *profile_service, *certificate_manager,
       (*logbook_service)->NewLogger(logbook::SubjectConnectorService), config, executors.front()},
      connectorservice::NewConnector(executors));

  // Built with new rather than make_shared because the constructor is private and only NewRuntime
  // is its friend.
  auto rt = std::shared_ptr<Runtime>(
      new Runtime(logger, (*logbook_service)->NewLogger(logbook::SubjectConnector)));
  rt->ownIo_ = std::move(own_io);
  rt->CertificateManager = std::move(*certificate_manager);
  rt->CommunicationProfileService = std::move(*profile_service);
  rt->LogbookService = std::move(*logbook_service);
  rt->SystemService = std::make_shared<runtime::SystemService>(
      config, platform::log::Root().With({{"ctx", "systemService"}}));
  rt->ConnectorService = std::move(connector_service);
  // The PKI receives rt->CertificateManager, so the manager must already be moved into the runtime
  // by this point.
  if (config->EnableTlsClient) {
    pki::PkiOptions options;
    options.stop = stop;
    rt->TlsPki = pki::NewTlsPki(config, rt->CertificateManager, std::move(options));
  }
  return rt;
}

}  // namespace orvane::services::runtime
