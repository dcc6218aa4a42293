/*
 * Turns error texts and waits into the values the connector writes to its log.
 */
#include "connector/log_values.h"

namespace orvane::connector {

platform::log::Value ErrorValue(const std::string& text) {
  if (text.empty()) return {};
  return text;
}

// 3725 seconds give "1h2m5s" and -90 gives "-1m30s". Minutes appear whenever there are hours.
std::string DurationText(std::chrono::seconds wait) {
  auto total = wait.count();
  std::string text = total < 0 ? "-" : "";
  if (total < 0) total = -total;
  auto hours = total / 3600;
  auto minutes = total / 60 % 60;
  auto seconds = total % 60;
  if (hours > 0) text += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  return text + std::to_string(seconds) + "s";
}

}  // namespace orvane::connector
