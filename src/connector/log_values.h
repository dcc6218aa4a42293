// How the connector writes error codes and waits into its log pairs.
#pragma once

#include <chrono>
#include <string>

#include "platform/log/logger.h"

namespace orvane::connector {

// nil for success (an empty text), else the error's text.
platform::log::Value ErrorValue(const std::string& text);

// A wait as duration text: "0s", "5s", "1m30s", "2h0m0s".
std::string DurationText(std::chrono::seconds wait);

}  // namespace orvane::connector
