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

// The largest piece a copy reads and writes at once: two full loopback
// segments, eight full TLS records. Each piece costs a read, a wake-up and a
// partial TCP segment at its end, so on a busy link pieces of 64 KiB took a
// tenth more CPU per MB toward TLS and pieces of 32 KiB a fifth more. An
// idle copy holds none, and a piece's pages are only touched as far as its
// read reached.
inline constexpr std::size_t kCopyPiece = 128 * 1024;

// Reads `from` in pieces of up to kCopyPiece (less where `to` names a smaller
// MaxWrite) and writes every piece whole to `to`; the buffer is held only
// while bytes flow (none while `from` is idle). Ends with the empty error at
// the end of `from`, else with the first read or write failure. Never throws.
boost::asio::awaitable<CopyResult> Copy(platform::stream::Stream& from,
                                        platform::stream::Stream& to);

}  // namespace orvane::connector
