// What every accept loop does when accept(2) fails: errors that concern one
// connection or a passing shortage (of descriptors, buffers, memory) are
// retried after a growing pause; only the others end the loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>

namespace orvane::platform::net {

// Whether accepting may go on after `ec`: EMFILE, ENFILE, ENOBUFS, ENOMEM,
// ECONNABORTED and the errors of the new connection that accept(2) passes on.
bool IsPassingAcceptError(const boost::system::error_code& ec);

// The pauses between failed accepts: 5 ms, doubling up to a second; an
// accept that succeeds starts them again from the beginning.
class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{5};
  static constexpr std::chrono::milliseconds kLongest{1000};

  // The next pause (which the caller names in its log line).
  std::chrono::milliseconds Next();
  void Reset() { delay_ = std::chrono::milliseconds(0); }
  // Waits the pause that Next gave, on the caller's executor; a cancellation
  // ends it early.
  boost::asio::awaitable<void> Wait() const;

 private:
  std::chrono::milliseconds delay_{0};
};

}  // namespace orvane::platform::net
