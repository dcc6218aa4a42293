// One direction of a relay: copies one stream into another until the source
// ends or either side fails.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <memory>

#include "platform/stream/stream.h"

namespace orvane::connector {

struct CopyResult {
  boost::system::error_code error;  // empty: `from` ended
  bool onWrite = false;             // the failure was a write to `to`
};

// Reads `from` in pieces of up to 32,767 bytes and writes every piece whole to
// `to`; the buffer is held only while bytes flow (none while `from` is idle). Ends with the empty
// error at the end of `from`, else with the first read or write failure. Never throws.
boost::asio::awaitable<CopyResult> Copy(platform::stream::Stream& from,
                                        platform::stream::Stream& to);

}  // namespace orvane::connector
