// The connection test of a profile: one TCP dial per target, all at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <vector>

#include "control/models/test_result.h"
#include "platform/log/logger.h"

namespace orvane::services::profiles {

inline constexpr std::chrono::seconds kDialCheckTimeout{5};

// Dials the `dest_address` of every result in parallel on the caller's
// executor (which must be a strand or a context of one thread), each bounded
// by `timeout`, closes each connection at once and fills in `success` and,
// for a failed dial, `details`. Ends when the last dial has ended; waiting
// holds no thread.
boost::asio::awaitable<void> DialChecks(
    std::vector<control::models::CommunicationTestResult>& results,
    std::chrono::steady_clock::duration timeout, const platform::log::Logger& log);

// The same on an I/O context of its own, blocking the calling thread until
// the last dial has ended; call it where blocking is allowed.
void RunDialChecks(std::vector<control::models::CommunicationTestResult>& results,
                   std::chrono::steady_clock::duration timeout, const platform::log::Logger& log);

}  // namespace orvane::services::profiles
