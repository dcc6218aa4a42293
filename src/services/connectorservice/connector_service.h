// The connector service: turns stored profiles into CLS channels of the
// gateway connector, starts and stops them as the profile service announces
// changes, runs the NTP bridge for a plain NTP profile, writes the connection
// events of the logbook and reports a profile's connection state.
//
// The eight bus subscriptions share one worker, so no two starts or stops
// interleave; the starts of StartUp hold the same lock as that worker's
// handlers.
//
// The NTP profile's channel, while a bridge runs, always carries the bridge's
// requests, whatever its start type and however it is started (start-up,
// save, activation or a request): its local peer is the bridge's loopback
// listener. When the bridge is built anew, a channel that served the old one
// (or that runs towards its own local peer) is started again towards the new
// one. A start of it that fails is tried again at most once per retry time
// of the profile (its first entry, at least a second); requests in between
// are dropped, so a flood of datagrams writes one logbook entry per retry.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "connector/config.h"
#include "control/models/communication_profile.h"
#include "platform/bus/bus.h"
#include "platform/error/error.h"
#include "platform/log/logger.h"
#include "services/certmanager/certificate_manager.h"
#include "services/config/configuration.h"
#include "services/connectorservice/channel_connector.h"
#include "services/logbook/logbook_logger.h"
#include "services/ntp/ntp_bridge.h"
#include "services/profiles/profile_service.h"

namespace orvane::services::connectorservice {

using control::models::CommunicationProfile;
using control::models::MultiplexProfile;
using platform::error::Result;

// The alias of the TLS client certificate, the own certificate of every
// direct-TLS channel.
inline constexpr const char* kTlsClientAlias = "tls-client-3a90cabe57";

class ConnectorService : public std::enable_shared_from_this<ConnectorService> {
 public:
  // Publishes "ntp:check", then starts every stored profile of an automatic
  // start type.
  void StartUp();
  // Ends the NTP bridge, then stops every channel and waits for their loops.
  // Later events are ignored. Never on an I/O thread.
  void ShutDown();
  // Replaces the profile's state with the connector's view of its channel.
  void UpdateState(CommunicationProfile& profile) const;

  // Builds the channel record of a profile; an error names the part that
  // could not be read.
  Result<connector::ClsChannelConfig> FillConnectionConfig(
      const CommunicationProfile& profile) const;
  Result<connector::MuxChannelConfig> FillMuxConnectionConfig(const std::string& name,
                                                              const MultiplexProfile& entry) const;

  struct Dependencies {
    std::shared_ptr<platform::bus::Bus> bus;
    std::shared_ptr<profiles::CommunicationProfileService> profiles;
    std::shared_ptr<certmanager::CertificateManager> certificates;
    logbook::LogbookLogger logbook;
    std::shared_ptr<config::Configuration> config;
    // Runs the channels and the NTP bridge.
    boost::asio::any_io_executor executor;
  };

 private:
  friend std::shared_ptr<ConnectorService> NewConnectorService(Dependencies,
                                                               std::unique_ptr<ChannelConnector>);
  ConnectorService(Dependencies deps, std::unique_ptr<ChannelConnector> connector);
  void Subscribe();

  void handleProfileSaved(const std::string& name);
  void handleProfileActive(const std::string& name, bool active);
  void handleProfileDeleted(const std::string& name);
  void handleNtpCheck();
  void handleNtpActive(const std::string& name, bool active, int port);
  void handleMuxProfileSaved(const std::string& name, const std::string& clsType,
                             const std::string& clsId);
  void handleMuxProfileActive(const std::string& name, const std::string& clsType,
                              const std::string& clsId, bool active);
  void handleMuxProfileDeleted(const std::string& name, const std::string& clsType,
                               const std::string& clsId);

  // The stored profile, or nothing with the error line and logbook entry.
  std::optional<CommunicationProfile> fetchProfile(const std::string& name);
  void startConnection(const std::string& name, bool force);
  void stopConnection(const std::string& name);
  // For a request of the NTP bridge: starts the profile's channel towards
  // the current bridge unless it runs or its last start failed recently.
  void startNtpConnection(const std::string& name);
  void startMuxConnection(const std::string& name, const std::string& clsType,
                          const std::string& clsId);
  // Fills and starts the profile's channel (towards the NTP bridge when it
  // serves the profile) and writes the logbook entry of the outcome.
  void startChannel(const std::string& name, const CommunicationProfile& profile);
  // The loopback port of the bridge that serves `profile`; 0 when none does.
  int bridgePortFor(const CommunicationProfile& profile) const;
  void endNtpBridge();
  // Moves the channel that served the ended bridge, or the NTP profile's
  // channel running towards its own local peer, to the current bridge.
  void moveNtpChannel();
  // For a request of the bridge: false while the last start of the NTP
  // channel failed less than its retry time ago.
  bool announceNtpStart(int port);
  void announceNtp(bool active, int port);

  Dependencies deps_;
  platform::log::Logger log_;
  std::unique_ptr<ChannelConnector> connector_;
  std::string smgwIPAddress_;
  int smgwPort_;
  bool allowInsecure_;
  std::string deviceID_;
  std::shared_ptr<platform::bus::Worker> worker_ = std::make_shared<platform::bus::Worker>();

  std::mutex mutex_;  // held by every handler and every start of StartUp
  bool shutDown_ = false;
  std::shared_ptr<ntp::NtpBridge> ntpClsHandler_;
  std::string ntpProfileName_;  // the profile the current bridge serves
  // The channel started towards a bridge's listener, until it stops.
  std::optional<std::string> ntpChannel_;
  // Until then a request of the bridge starts nothing (steady clock, in its
  // own ticks): the last start of the NTP channel failed. Read by the
  // bridge's deliveries, so atomic.
  std::atomic<std::chrono::steady_clock::rep> ntpRetryAt_{0};
};

// Creates the service with `connector` (the real one when null) and
// subscribes to its eight topics.
std::shared_ptr<ConnectorService> NewConnectorService(
    ConnectorService::Dependencies deps, std::unique_ptr<ChannelConnector> connector = nullptr);

}  // namespace orvane::services::connectorservice
