// The NTP relay of a multiplex session: NTP requests of local systems arrive
// as UDP datagrams on the relay's address and go to the far side as NTP
// frames; the far side's answer goes back to the request's sender. Requests
// are relayed one at a time; an answer is taken only when its originate
// timestamp is the request's transmit timestamp, so a late answer to an
// earlier request never reaches the next requester.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "connector/multiplex/session.h"
#include "connector/task_group.h"
#include "platform/log/logger.h"

namespace orvane::connector {

inline constexpr std::size_t kNtpBufferSize = 2048;
inline constexpr std::chrono::seconds kNtpAnswerTimeout{10};

// Runs until the session dies, then closes the socket. `closing` is the
// connection's closing mark; the forwarder is one of `tasks`. Runs on
// `strand`, which is the relay's own.
boost::asio::awaitable<void> RelayNtp(boost::asio::any_io_executor strand,
                                      std::shared_ptr<multiplex::Session> session,
                                      std::string address, const std::atomic<bool>& closing,
                                      platform::log::Logger log, TaskGroup& tasks);

}  // namespace orvane::connector
