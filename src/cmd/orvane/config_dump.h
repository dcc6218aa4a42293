// The debug "Config" record's lazy value: it prints the environment and the
// configuration on standard output when (and only when) it is computed, and
// is itself the empty text. Neither the key-store password nor the
// environment variables it was expanded from show their values.
#pragma once

#include "platform/log/logger.h"
#include "services/config/configuration.h"

namespace orvane::cmd {

platform::log::Lazy ConfigDump(const services::config::Configuration& config);

}  // namespace orvane::cmd
