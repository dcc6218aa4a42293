/*
 * Answers the REST system records from the shared configuration. Every read goes back to the
 * configuration, and a save hands the gateway address straight to it.
 */
#include "services/runtime/system_service.h"

#include "services/runtime/version.h"

namespace orvane::services::runtime {

namespace models = control::models;

SystemService::SystemService(std::shared_ptr<config::Configuration> config,
                             platform::log::Logger logger)
    : config_(std::move(config)), logger_(std::move(logger)) {}

models::SystemInformation SystemService::SystemInformation() const {
  models::SystemInformation info;
  info.Name = kAppName;
  info.Version = kVersion;
  info.Serial = config_->DeviceID;
  info.SmgwAddress = config_->SmgwHost();
  return info;
}

models::SystemSettings SystemService::SystemSettings() const {
  models::SystemSettings settings;
  settings.SmgwAddress = config_->SmgwHost();
  return settings;
}

platform::error::Error SystemService::SaveSystemSettings(const models::SystemSettings& settings) {
  // An absent address is stored as an empty string rather than leaving the stored one as it was.
  return config_->SetSmgwHost(settings.SmgwAddress.value_or(""));
}

}  // namespace orvane::services::runtime
