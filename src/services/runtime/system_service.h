// The system records of the REST API: what this device is and the gateway
// address it uses.
#pragma once

#include <memory>

#include "control/models/system.h"
#include "platform/error/error.h"
#include "platform/log/logger.h"
#include "services/config/configuration.h"

namespace orvane::services::runtime {

class SystemService {
 public:
  SystemService(std::shared_ptr<config::Configuration> config, platform::log::Logger logger);

  // Name, version, device serial and the current gateway address (a change
  // made through SaveSystemSettings shows at once).
  control::models::SystemInformation SystemInformation() const;
  control::models::SystemSettings SystemSettings() const;
  // Stores the gateway address in the secondary configuration file; it takes
  // effect at the next start.
  platform::error::Error SaveSystemSettings(const control::models::SystemSettings& settings);

 private:
  std::shared_ptr<config::Configuration> config_;
  platform::log::Logger logger_;
};

}  // namespace orvane::services::runtime
