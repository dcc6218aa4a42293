// One direction of a relay: copies one stream into another until the source
// ends or either side fails.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>

#include "connector/pieces.h"
#include "platform/stream/stream.h"

namespace orvane::connector {

struct CopyResult {
  boost::system::error_code error;  // empty: `from` ended
  bool onWrite = false;             // the failure was a write to `to`
};

// Reads `from` and writes every read whole to `to`, through a piece of the
// process's store (connector/pieces.h) of at most kCopyPiece, less where `to`
// names a smaller MaxWrite or has less room. The piece is taken only once
// `from` has bytes and `to` has room, and given back after each write, so a
// copy whose either side waits holds none. Ends with the empty error at the
// end of `from`, else with the first read or write failure. Never throws.
boost::asio::awaitable<CopyResult> Copy(platform::stream::Stream& from,
                                        platform::stream::Stream& to);

}  // namespace orvane::connector
