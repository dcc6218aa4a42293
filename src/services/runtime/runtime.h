// The service runtime: builds the services in order, starts them and stops
// them in order. Built once at start-up and shared by every REST handler.
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/bus/bus.h"
#include "platform/error/error.h"
#include "platform/iopool/io_pool.h"
#include "platform/log/logger.h"
#include "services/certmanager/certificate_manager.h"
#include "services/config/configuration.h"
#include "services/connectorservice/connector_service.h"
#include "services/logbook/logbook_service.h"
#include "services/pki/tls_pki.h"
#include "services/profiles/profile_service.h"
#include "services/runtime/system_service.h"

namespace orvane::services::runtime {

class Runtime {
  // Declared first, so that it goes last: the services' timers and sockets
  // belong to its contexts and must be destroyed before them.
  std::unique_ptr<platform::iopool::IoPool> ownIo_;  // only without an executor given

 public:
  std::shared_ptr<certmanager::CertificateManager> CertificateManager;
  std::shared_ptr<profiles::CommunicationProfileService> CommunicationProfileService;
  std::shared_ptr<logbook::LogbookService> LogbookService;
  std::shared_ptr<connectorservice::ConnectorService> ConnectorService;
  std::shared_ptr<runtime::SystemService> SystemService;
  // Only when tls.client is on; null otherwise.
  std::shared_ptr<pki::TlsPki> TlsPki;

  // The logbook events of the process itself.
  void LogConnectorStarted();
  void LogConnectorShutDown();

  // Starts the services: the profiles' channels, the NTP bridge and the TLS
  // client PKI's checks.
  void StartUp();
  // Stops the services in order; runs once, later calls return at once.
  void ShutDown();

 private:
  friend platform::error::Result<std::shared_ptr<Runtime>> NewRuntime(
      std::shared_ptr<platform::bus::Bus> bus, std::shared_ptr<config::Configuration> config,
      std::stop_token stop, std::vector<boost::asio::any_io_executor> executors);

  Runtime(platform::log::Logger logger, logbook::LogbookLogger logbook);

  platform::log::Logger logger_;
  logbook::LogbookLogger logbook_;  // subject identity of the process
  std::once_flag shut_down_;
};

// Builds the services in order. A stop requested meanwhile ends the waits of
// the building (the logbook file's lock) with an error that is not logged:
// the caller sees the request and stops. A stop requested later ends the TLS
// client PKI's exchanges in flight at once.
// `executors` are the process's I/O threads (platform::iopool::IoPool's,
// one per thread): the channels are spread across them, the NTP bridge runs
// on the first. Without any the runtime runs I/O threads of its own, stopped
// by ShutDown.
platform::error::Result<std::shared_ptr<Runtime>> NewRuntime(
    std::shared_ptr<platform::bus::Bus> bus, std::shared_ptr<config::Configuration> config,
    std::stop_token stop = {}, std::vector<boost::asio::any_io_executor> executors = {});

}  // namespace orvane::services::runtime
