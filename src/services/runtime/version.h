/*
 * Application name and version reported in start-up logging and system information.
 */
#pragma once

namespace orvane::services::runtime {

inline constexpr const char* kAppName = "orvane";
inline constexpr const char* kVersion = "2.6-248";

}  // namespace orvane::services::runtime
