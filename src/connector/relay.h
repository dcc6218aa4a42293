// One direction of a relay: copies one stream into another until the source
// ends or either side fails.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>

#include "platform/stream/stream.h"

namespace orvane::connector {

struct CopyResult {
  boost::system::error_code error;  // empty: `from` ended
  bool onWrite = false;             // the failure was a write to `to`
};

// The largest piece a copy reads and writes at once: a full loopback segment,
// four full TLS records. Each piece costs a read, a wake-up and at least one
// TCP segment on the far side, so pieces half this size took about a tenth
// more CPU per MB toward TLS and a third more between TCP sockets.
inline constexpr std::size_t kCopyPiece = 64 * 1024;

// Reads `from` in pieces of up to kCopyPiece and writes every piece whole to
// `to`; the buffer is held only while bytes flow (none while `from` is idle).
// Ends with the empty error at the end of `from`, else with the first read or
// write failure. Never throws.
boost::asio::awaitable<CopyResult> Copy(platform::stream::Stream& from,
                                        platform::stream::Stream& to);

}  // namespace orvane::connector
