#include "connector/signal.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::connector {

namespace asio = boost::asio;

Signal::Signal(asio::any_io_executor strand)
    : timer_(std::make_shared<asio::steady_timer>(strand, asio::steady_timer::time_point::max())) {}

void Signal::Raise() {
  if (raised_.exchange(true)) return;
  // The timer belongs to the strand; the flag is set first, so a Wait that
  // starts before this runs sees it and does not wait.
  asio::post(timer_->get_executor(), [timer = timer_] { timer->cancel(); });
}

asio::awaitable<void> Signal::Wait() {
  try {
    if (Raised()) co_return;
    boost::system::error_code ignored;
    co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  } catch (const boost::system::system_error&) {
    // cancelled before it started: as good as raised for the waiter
  }
}

}  // namespace orvane::connector
