/*
 * Sorts accept failures into those worth retrying and those that are fatal, and paces the retries.
 * A caller calls Next for the next pause, awaits Wait for that pause, and calls Reset once an
 * accept succeeds.
 */
#include "platform/net/accept.h"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

namespace orvane::platform::net {

bool IsPassingAcceptError(const boost::system::error_code& ec) {
  // Only errno values in the system category are compared, so an error from another category that
  // has the same number counts as fatal.
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EAGAIN:
    case EINTR:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds AcceptBackoff::Next() {
  // Starting from zero, the pauses run 5, 10, 20 and so on up to 640 ms. The next, 1280, is capped
  // to 1000, and 1000 repeats until Reset.
  delay_ = delay_.count() == 0 ? kFirst : std::min(delay_ * 2, kLongest);
  return delay_;
}

boost::asio::awaitable<void> AcceptBackoff::Wait() const {
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, delay_);
  boost::system::error_code ignored;
  // The wait's error code is discarded, so a cancelled timer returns normally instead of throwing.
  co_await pause.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

}  // namespace orvane::platform::net
