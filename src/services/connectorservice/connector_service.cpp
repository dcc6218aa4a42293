/*
 * Keeps the gateway connector's CLS channels in step with the stored profiles. NewConnectorService
 * builds the service and subscribes handlers to the profile and NTP topics on one worker; each
 * handler locks mutex_ and does nothing after ShutDown. Saves, activations and deletions stop and
 * restart channels through stopConnection, startConnection, fetchProfile and startChannel. An NTP
 * check rebuilds the NTP bridge and moves the NTP channel to its loopback port. Requests from the
 * bridge come back as NTP activations, and ntpRetryAt_ holds them back after a failed start;
 * multiplex events go to the connector's mux calls.
 */
#include "services/connectorservice/connector_service.h"

#include <algorithm>

#include "connector/log_values.h"
#include "services/logbook/events.h"
#include "services/ntp/topics.h"
#include "services/profiles/topics.h"

namespace orvane::services::connectorservice {

using logbook::EventConnectionStart;
using logbook::EventConnectionStop;

namespace {

using Steady = std::chrono::steady_clock;

// How long a failed start of the NTP channel holds requests back: the first
// retry time of the profile, at least a second, so that no retry schedule
// lets every datagram try again.
Steady::duration NtpRetryWait(const CommunicationProfile& profile) {
  // One second is the floor and only the first entry counts. For example, RetryTimes [0, 5] gives
  // 1s and [30] gives 30s.
  std::chrono::seconds wait(1);
  if (profile.RetryTimes && !profile.RetryTimes->empty()) {
    wait = std::max(wait, std::chrono::seconds(profile.RetryTimes->front()));
  }
  return wait;
}

// The time left until `retryAt` (steady ticks); zero once it has passed.
Steady::duration Remaining(Steady::rep retryAt) {
  // retryAt is a raw tick count taken from time_since_epoch, so it is rebuilt into a time_point
  // before the subtraction. The result is clamped so that callers can read "wait > zero" as "a
  // retry is still pending".
  return std::max(Steady::duration::zero(),
                  Steady::time_point(Steady::duration(retryAt)) - Steady::now());
}

std::string SecondsText(Steady::duration wait) {
  // Rounded up, so 200ms left is logged as one second, not zero.
  return connector::DurationText(std::chrono::ceil<std::chrono::seconds>(wait));
}

}  // namespace

std::shared_ptr<ConnectorService> NewConnectorService(ConnectorService::Dependencies deps,
                                                      std::unique_ptr<ChannelConnector> connector) {
  // A null connector is replaced by the real one, running on the single executor from deps.
  if (!connector) connector = NewConnector({deps.executor});
  // Built with new because the constructor is private and only this friend may call it. Subscribe
  // runs only after the shared_ptr owns the object, because weak_from_this is empty inside the
  // constructor.
  std::shared_ptr<ConnectorService> service(
      new ConnectorService(std::move(deps), std::move(connector)));
  service->Subscribe();
  return service;
}

ConnectorService::ConnectorService(Dependencies deps, std::unique_ptr<ChannelConnector> connector)
    : deps_(std::move(deps)),
      log_(platform::log::Root().With({{"ctx", "connectorService"}})),
      connector_(std::move(connector)),
      smgwIPAddress_(deps_.config->SmgwHost()),
      smgwPort_(deps_.config->SmgwPort),
      allowInsecure_(!deps_.config->TLSVerify),
      deviceID_(deps_.config->DeviceID) {}

void ConnectorService::Subscribe() {
  // The handlers hold the service weakly: the bus may outlive it.
  const std::weak_ptr<ConnectorService> weak = weak_from_this();
  auto& bus = *deps_.bus;
  // Wraps each handle so that it runs on the shared worker_ under mutex_. It is skipped once the
  // service is destroyed or shut down. The Event type is named explicitly because the topic cannot
  // supply it.
  const auto on = [&]<class Event>(std::string_view topic, auto handle) {
    bus.Subscribe<Event>(topic,
                         std::function<void(const Event&)>([weak, handle](const Event& event) {
                           auto self = weak.lock();
                           if (!self) return;
                           std::lock_guard lock(self->mutex_);
                           if (!self->shutDown_) handle(*self, event);
                         }),
                         worker_);
  };
  on.template operator()<std::string>(
      profiles::kProfileSavedTopic,
      [](ConnectorService& s, const std::string& name) { s.handleProfileSaved(name); });
  on.template operator()<profiles::ProfileActivation>(
      profiles::kProfileActiveTopic, [](ConnectorService& s, const profiles::ProfileActivation& e) {
        s.handleProfileActive(e.name, e.active);
      });
  on.template operator()<std::string>(
      profiles::kProfileDeletedTopic,
      [](ConnectorService& s, const std::string& name) { s.handleProfileDeleted(name); });
  on.template operator()<ntp::NtpCheck>(
      ntp::kNtpCheckTopic, [](ConnectorService& s, const ntp::NtpCheck&) { s.handleNtpCheck(); });
  on.template operator()<ntp::NtpActivation>(ntp::kNtpActiveTopic,
                                             [](ConnectorService& s, const ntp::NtpActivation& e) {
                                               s.handleNtpActive(e.name, e.active, e.port);
                                             });
  on.template operator()<profiles::MuxProfileRef>(
      profiles::kMuxProfileSavedTopic, [](ConnectorService& s, const profiles::MuxProfileRef& e) {
        s.handleMuxProfileSaved(e.name, e.clsType, e.clsId);
      });
  on.template operator()<profiles::MuxProfileActivation>(
      profiles::kMuxProfileActiveTopic,
      [](ConnectorService& s, const profiles::MuxProfileActivation& e) {
        s.handleMuxProfileActive(e.name, e.clsType, e.clsId, e.active);
      });
  on.template operator()<profiles::MuxProfileRef>(
      profiles::kMuxProfileDeletedTopic, [](ConnectorService& s, const profiles::MuxProfileRef& e) {
        s.handleMuxProfileDeleted(e.name, e.clsType, e.clsId);
      });
}

void ConnectorService::StartUp() {
  deps_.bus->Publish(ntp::kNtpCheckTopic, ntp::NtpCheck{});
  // The bridge first, so that an automatic NTP profile starts towards it.
  deps_.bus->Drain();
  // The lock is taken per profile, not across the loop, so bus handlers can run between two
  // starts. shutDown_ is checked again each time, so a ShutDown during start-up ends the loop.
  // force is false, so only auto-start profiles start here.
  for (const auto& profile : deps_.profiles->ListProfiles()) {
    std::lock_guard lock(mutex_);
    if (shutDown_) return;
    startConnection(profile.Name.value_or(""), false);
  }
}

void ConnectorService::ShutDown() {
  std::shared_ptr<ntp::NtpBridge> bridge;
  {
    // Setting shutDown_ under the lock turns every later handler into a no-op, and a second call
    // returns at once. The bridge and the connector are shut down after the lock is released.
    std::lock_guard lock(mutex_);
    if (shutDown_) return;
    shutDown_ = true;
    bridge = std::move(ntpClsHandler_);
  }
  if (bridge) bridge->ShutDown();
  connector_->ShutDown();
}

void ConnectorService::UpdateState(CommunicationProfile& profile) const {
  // Only reads the connector. The old State is overwritten whole, and MuxProfileStates is left
  // empty when the connector reports no mux states.
  const auto state = connector_->ConnectionState(profile.Name.value_or(""));
  control::models::CommunicationProfileState out;
  out.Active = state.Active;
  out.Connected = state.Connected;
  out.SessionTimer = state.SessionTimer;
  for (const auto& mux : state.MuxStates) {
    control::models::MultiplexProfileState entry;
    entry.ClsKey = mux.Name;
    entry.ConnectionsCount = mux.SumConnections;
    entry.CurrentConnections = mux.CurrConnections;
    out.MuxProfileStates.push_back(std::move(entry));
  }
  profile.State = std::move(out);
}

void ConnectorService::handleProfileSaved(const std::string& name) {
  log_.Debug("handleProfileSaved", {{"name", name}});
  // Stops before starting, so the channel picks up the saved settings. With force false, a saved
  // profile that is not auto-start ends up stopped. The NTP check that follows rebuilds the bridge
  // in case this profile is or was the NTP profile.
  stopConnection(name);
  startConnection(name, false);
  deps_.bus->Publish(ntp::kNtpCheckTopic, ntp::NtpCheck{});
}

void ConnectorService::handleProfileActive(const std::string& name, bool active) {
  log_.Debug("handleProfileActive", {{"name", name}, {"active", active}});
  stopConnection(name);
  // Deactivation only stops. Activation forces a start whatever the profile's auto-start flag.
  if (active) startConnection(name, true);
}

void ConnectorService::handleProfileDeleted(const std::string& name) {
  log_.Debug("handleProfileDeleted", {{"name", name}});
  stopConnection(name);
  deps_.bus->Publish(ntp::kNtpCheckTopic, ntp::NtpCheck{});
}

void ConnectorService::handleNtpCheck() {
  // The old bridge always ends first and the retry gate resets, so each check gives a fresh
  // bridge, even for the same profile. A bridge is built only when NTP is enabled and the NTP
  // profile is not multiplexed; multiplexed NTP goes through EnableMuxNtp in the channel record
  // instead.
  endNtpBridge();
  const auto profile = deps_.config->Ntp.Enable ? deps_.profiles->GetNtpProfile() : std::nullopt;
  if (profile && !profile->IsMultiplex()) {
    const std::weak_ptr<ConnectorService> weak = weak_from_this();
    // The start callback returns false when the service is gone or a retry is pending; the stop
    // callback announces the profile as inactive with port 0.
    ntpClsHandler_ = ntp::NtpBridge::Create(deps_.executor, deps_.bus, deps_.config->Ntp, log_,
                                            {[weak](int port) {
                                               auto self = weak.lock();
                                               return self && self->announceNtpStart(port);
                                             },
                                             [weak] {
                                               if (auto self = weak.lock())
                                                 self->announceNtp(false, 0);
                                             }});
    ntpProfileName_ = profile->Name.value_or("");
    ntpClsHandler_->StartUp();
  }
  // Also runs when no bridge was built. In that case ntpProfileName_ is empty, and a channel that
  // served the old bridge is only stopped.
  moveNtpChannel();
}

void ConnectorService::endNtpBridge() {
  if (ntpClsHandler_) {
    ntpClsHandler_->ShutDown();
    ntpClsHandler_.reset();
  }
  ntpProfileName_.clear();
  ntpRetryAt_ = 0;  // a new bridge, a new first start
}

void ConnectorService::moveNtpChannel() {
  // Example: ntpChannel_ is "A" and still active, and the new bridge serves "B", which is active
  // towards its own peer. moving becomes [A, B]; A is only stopped, while B is stopped and
  // restarted towards the new bridge. When both are "B", it is listed once.
  std::vector<std::string> moving;
  if (ntpChannel_ && connector_->ConnectionState(*ntpChannel_).Active) {
    moving.push_back(*ntpChannel_);
  }
  if (!ntpProfileName_.empty() && (moving.empty() || moving.front() != ntpProfileName_) &&
      connector_->ConnectionState(ntpProfileName_).Active) {
    moving.push_back(ntpProfileName_);  // started before the bridge, towards its own peer
  }
  for (const auto& name : moving) {
    stopConnection(name);
    if (name != ntpProfileName_) continue;
    // The profile is fetched again so that the restart uses the stored settings; startChannel then
    // points it at the new bridge's port.
    if (const auto profile = fetchProfile(name)) startChannel(name, *profile);
  }
}

int ConnectorService::bridgePortFor(const CommunicationProfile& profile) const {
  // Zero unless a bridge exists, it serves this very profile name, the profile is marked for NTP,
  // and the profile is not multiplexed.
  if (!ntpClsHandler_ || profile.Name.value_or("") != ntpProfileName_ || !profile.IsUseForNtp() ||
      profile.IsMultiplex()) {
    return 0;
  }
  return ntpClsHandler_->LoopbackPort();
}

bool ConnectorService::announceNtpStart(int port) {
  // On refusal nothing is published, so a dropped datagram triggers no start attempt and no
  // logbook entry.
  if (const auto wait = Remaining(ntpRetryAt_); wait > Steady::duration::zero()) {
    log_.Debug("Dropped a NTP request, the NTP channel failed to start",
               {{"retry", SecondsText(wait)}});
    return false;
  }
  // The published activation reaches handleNtpActive on the worker, which leads to
  // startNtpConnection.
  announceNtp(true, port);
  return true;
}

void ConnectorService::announceNtp(bool active, int port) {
  // Looks the NTP profile up again; nothing is published when there is none.
  if (const auto profile = deps_.profiles->GetNtpProfile()) {
    deps_.bus->Publish(ntp::kNtpActiveTopic,
                       ntp::NtpActivation{profile->Name.value_or(""), active, port});
  }
}

void ConnectorService::handleNtpActive(const std::string& name, bool active, int port) {
  log_.Debug("handleNtpActive", {{"name", name}, {"active", active}, {"port", port}});
  if (active) {
    startNtpConnection(name);
  } else {
    stopConnection(name);
  }
}

void ConnectorService::handleMuxProfileSaved(const std::string& name, const std::string& clsType,
                                             const std::string& clsId) {
  log_.Debug("handleMuxProfileSaved", {{"name", name}, {"clstype", clsType}});
  // Stops, then starts, so the entry picks up its saved settings. Only lookup and fill failures
  // are logged, in startMuxConnection.
  connector_->StopMuxConnection(name, clsType, clsId);
  startMuxConnection(name, clsType, clsId);
}

void ConnectorService::handleMuxProfileActive(const std::string& name, const std::string& clsType,
                                              const std::string& clsId, bool active) {
  log_.Debug("handleMuxProfileActive", {{"name", name}, {"clstype", clsType}, {"active", active}});
  connector_->ActivateMuxConnection(name, clsType, clsId, active);
}

void ConnectorService::handleMuxProfileDeleted(const std::string& name, const std::string& clsType,
                                               const std::string& clsId) {
  log_.Debug("handleMuxProfileDeleted", {{"name", name}, {"clstype", clsType}});
  connector_->StopMuxConnection(name, clsType, clsId);
}

std::optional<CommunicationProfile> ConnectorService::fetchProfile(const std::string& name) {
  // Every lookup failure is logged and written to the logbook as a failed start, so callers simply
  // return on nullopt.
  auto profile = deps_.profiles->GetProfile(name);
  if (!profile) {
    log_.Error("Could not get the communication profile",
               {{"err", profile.error()}, {"name", name}});
    deps_.logbook.Error(EventConnectionStart, false, "Could not get the communication profile %v",
                        name);
    return std::nullopt;
  }
  return std::move(*profile);
}

void ConnectorService::startConnection(const std::string& name, bool force) {
  const auto profile = fetchProfile(name);
  if (!profile) return;
  // force overrides the profile's auto-start setting.
  if (!profile->IsAutoStart() && !force) return;
  startChannel(name, *profile);
}

void ConnectorService::startNtpConnection(const std::string& name) {
  const auto profile = fetchProfile(name);
  if (!profile) return;
  // Checked in this order: already running, retry pending, then no bridge for this profile. Each
  // case returns without a logbook entry.
  if (connector_->ConnectionState(name).Active) {
    log_.Debug("Profile is already active, nothing to do", {{"name", name}});
    return;
  }
  // Announcements queued before the last start failed.
  if (const auto wait = Remaining(ntpRetryAt_); wait > Steady::duration::zero()) {
    log_.Debug("Dropped a NTP request, the NTP channel failed to start",
               {{"name", name}, {"retry", SecondsText(wait)}});
    return;
  }
  // An announcement of a bridge that has ended since, with none for the
  // profile now: the profile's own local peer is no NTP server.
  if (bridgePortFor(*profile) == 0) {
    log_.Debug("No NTP bridge for the profile, nothing to do", {{"name", name}});
    return;
  }
  startChannel(name, *profile);
}

void ConnectorService::startChannel(const std::string& name, const CommunicationProfile& profile) {
  // A zero bridge port keeps the local peer parsed from the profile. Otherwise the local end
  // becomes localhost at the bridge's loopback port.
  auto config = FillConnectionConfig(profile);
  const int bridgePort = bridgePortFor(profile);
  if (config && bridgePort > 0) {
    config->LocalIPAddress = "localhost";
    config->LocalIPPort = bridgePort;
  }
  platform::error::Error err = config.error();
  // err carries either the fill's error or the connector's result, so one logging path covers both
  // kinds of failure.
  if (config) err = connector_->StartClsChannel(std::move(*config));
  if (err) {
    log_.Error("Failed to start a connection: ", {{"err", err}, {"name", name}});
    deps_.logbook.Error(EventConnectionStart, false, "Failed to start a connection %v", name);
    // Only a start meant for the bridge sets the retry gate. Example: RetryTimes [10] at time T
    // stores T+10s in steady ticks, and bridge requests before then are dropped.
    if (bridgePort > 0) {
      ntpRetryAt_ = (Steady::now() + NtpRetryWait(profile)).time_since_epoch().count();
    }
    return;
  }
  if (bridgePort > 0) {
    // A successful start towards the bridge becomes the tracked NTP channel and clears the retry
    // gate.
    ntpChannel_ = name;
    ntpRetryAt_ = 0;
  }
  deps_.logbook.Info(EventConnectionStart, true, "Started a connection %v", name);
}

void ConnectorService::stopConnection(const std::string& name) {
  // The tracked NTP channel is forgotten even when the connector has no such channel. The logbook
  // entry is written only when StopClsChannel reports that it stopped one.
  if (ntpChannel_ == name) ntpChannel_.reset();
  if (connector_->StopClsChannel(name)) {
    deps_.logbook.Info(EventConnectionStop, true, "Stopped connection %v", name);
  }
}

void ConnectorService::startMuxConnection(const std::string& name, const std::string& clsType,
                                          const std::string& clsId) {
  // Failures here are only logged, with the error placed first among the pairs, and are not
  // written to the logbook.
  const platform::log::Pairs pairs = {{"name", name}, {"clstype", clsType}, {"clsID", clsId}};
  const auto entry = deps_.profiles->GetMuxProfile(name, clsType, clsId);
  if (!entry) {
    auto with = pairs;
    with.insert(with.begin(), {"err", entry.error()});
    log_.Error("Could not get the multiplex profile", std::move(with));
    return;
  }
  auto config = FillMuxConnectionConfig(name, *entry);
  if (!config) {
    auto with = pairs;
    with.insert(with.begin(), {"err", config.error()});
    log_.Error("Failed to start a multiplex connection: ", std::move(with));
    return;
  }
  // The mux record is attached to the parent channel by its profile name.
  connector_->StartMuxConnection(name, std::move(*config));
}

}  // namespace orvane::services::connectorservice
