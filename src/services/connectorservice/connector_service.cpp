#include "services/connectorservice/connector_service.h"

#include "services/logbook/events.h"
#include "services/ntp/topics.h"
#include "services/profiles/topics.h"

namespace orvane::services::connectorservice {

using logbook::EventConnectionStart;
using logbook::EventConnectionStop;

std::shared_ptr<ConnectorService> NewConnectorService(ConnectorService::Dependencies deps,
                                                      std::unique_ptr<ChannelConnector> connector) {
  if (!connector) connector = NewConnector({deps.executor});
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
  for (const auto& profile : deps_.profiles->ListProfiles()) {
    std::lock_guard lock(mutex_);
    if (shutDown_) return;
    startConnection(profile.Name.value_or(""), false);
  }
}

void ConnectorService::ShutDown() {
  std::shared_ptr<ntp::NtpBridge> bridge;
  {
    std::lock_guard lock(mutex_);
    if (shutDown_) return;
    shutDown_ = true;
    bridge = std::move(ntpClsHandler_);
  }
  if (bridge) bridge->ShutDown();
  connector_->ShutDown();
}

void ConnectorService::UpdateState(CommunicationProfile& profile) const {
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
  stopConnection(name);
  startConnection(name, false);
  deps_.bus->Publish(ntp::kNtpCheckTopic, ntp::NtpCheck{});
}

void ConnectorService::handleProfileActive(const std::string& name, bool active) {
  log_.Debug("handleProfileActive", {{"name", name}, {"active", active}});
  stopConnection(name);
  if (active) startConnection(name, true);
}

void ConnectorService::handleProfileDeleted(const std::string& name) {
  log_.Debug("handleProfileDeleted", {{"name", name}});
  stopConnection(name);
  deps_.bus->Publish(ntp::kNtpCheckTopic, ntp::NtpCheck{});
}

void ConnectorService::handleNtpCheck() {
  if (ntpClsHandler_) {
    ntpClsHandler_->ShutDown();
    ntpClsHandler_.reset();
  }
  if (!deps_.config->Ntp.Enable) return;
  const auto profile = deps_.profiles->GetNtpProfile();
  if (!profile || profile->IsMultiplex()) return;
  const std::weak_ptr<ConnectorService> weak = weak_from_this();
  ntpClsHandler_ = ntp::NtpBridge::Create(deps_.executor, deps_.bus, deps_.config->Ntp, log_,
                                          {[weak](int port) {
                                             if (auto self = weak.lock())
                                               self->announceNtp(true, port);
                                           },
                                           [weak] {
                                             if (auto self = weak.lock())
                                               self->announceNtp(false, 0);
                                           }});
  ntpClsHandler_->StartUp();
}

void ConnectorService::announceNtp(bool active, int port) {
  if (const auto profile = deps_.profiles->GetNtpProfile()) {
    deps_.bus->Publish(ntp::kNtpActiveTopic,
                       ntp::NtpActivation{profile->Name.value_or(""), active, port});
  }
}

void ConnectorService::handleNtpActive(const std::string& name, bool active, int port) {
  log_.Debug("handleNtpActive", {{"name", name}, {"active", active}});
  if (active) {
    startNtpConnection(name, port);
  } else {
    stopConnection(name);
  }
}

void ConnectorService::handleMuxProfileSaved(const std::string& name, const std::string& clsType,
                                             const std::string& clsId) {
  log_.Debug("handleMuxProfileSaved", {{"name", name}, {"clstype", clsType}});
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
  if (!profile->IsAutoStart() && !force) return;
  startChannel(name, FillConnectionConfig(*profile));
}

void ConnectorService::startNtpConnection(const std::string& name, int port) {
  const auto profile = fetchProfile(name);
  if (!profile) return;
  if (connector_->ConnectionState(name).Active) {
    log_.Debug("Profile is already active, nothing to do", {{"name", name}});
    return;
  }
  auto config = FillConnectionConfig(*profile);
  if (config) {
    config->LocalIPAddress = "localhost";
    config->LocalIPPort = port;
  }
  startChannel(name, std::move(config));
}

void ConnectorService::startChannel(const std::string& name,
                                    Result<connector::ClsChannelConfig> config) {
  platform::error::Error err = config.error();
  if (config) err = connector_->StartClsChannel(std::move(*config));
  if (err) {
    log_.Error("Failed to start a connection: ", {{"err", err}, {"name", name}});
    deps_.logbook.Error(EventConnectionStart, false, "Failed to start a connection %v", name);
    return;
  }
  deps_.logbook.Info(EventConnectionStart, true, "Started a connection %v", name);
}

void ConnectorService::stopConnection(const std::string& name) {
  if (connector_->StopClsChannel(name)) {
    deps_.logbook.Info(EventConnectionStop, true, "Stopped connection %v", name);
  }
}

void ConnectorService::startMuxConnection(const std::string& name, const std::string& clsType,
                                          const std::string& clsId) {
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
  connector_->StartMuxConnection(name, std::move(*config));
}

}  // namespace orvane::services::connectorservice
