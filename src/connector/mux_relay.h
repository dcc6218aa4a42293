// The two directions between a local connection and its multiplex stream,
// each a copy task of its own on the caller's strand.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "connector/task_group.h"
#include "platform/log/logger.h"
#include "platform/stream/stream.h"

namespace orvane::connector {

// The Debug lines that say which copy ended first.
struct RelayExitTexts {
  const char* fromStream = "QVM/SMGW --> Local channel exit";
  const char* fromLocal = "Local --> QVM/SMGW channel exit";
};

// Copies `stream` into `local` ("QVM/SMGW --> Local") and `local` into
// `stream` ("Local --> QVM/SMGW") and returns once the first copy has ended,
// having logged which one and why. The other copy ends when the caller closes
// the two. The copies are tasks of `tasks`.
boost::asio::awaitable<void> RelayWithStream(std::shared_ptr<platform::stream::Stream> local,
                                             std::shared_ptr<platform::stream::Stream> stream,
                                             const platform::log::Logger& log, TaskGroup& tasks,
                                             RelayExitTexts texts = {});

}  // namespace orvane::connector
