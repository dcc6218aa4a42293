#include "connector/multiplex/condition.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::connector::multiplex {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

asio::awaitable<void> ThrowIfCancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

}  // namespace

Condition::Condition(asio::any_io_executor strand)
    : timer_(std::make_shared<asio::steady_timer>(strand, asio::steady_timer::time_point::max())) {}

asio::awaitable<void> Condition::Wait() {
  co_await ThrowIfCancelled();
  error_code ignored;
  co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_await ThrowIfCancelled();
}

asio::awaitable<bool> Condition::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  if (std::chrono::steady_clock::now() >= deadline) co_return false;
  asio::steady_timer alarm(timer_->get_executor(), deadline);
  alarm.async_wait([weak = std::weak_ptr(timer_)](error_code ec) {
    if (auto timer = weak.lock(); timer && !ec) timer->cancel();
  });
  co_await Wait();
  co_return std::chrono::steady_clock::now() < deadline;
}

asio::awaitable<void> Condition::WaitToEnd(const bool& busy) {
  // While set, a cancelled coroutine throws at every co_await: the whole loop
  // runs without it, so that a wake-up before the end cannot throw.
  bool throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  while (busy) {
    error_code ignored;
    co_await timer_->async_wait(asio::bind_cancellation_slot(
        asio::cancellation_slot(), asio::redirect_error(asio::use_awaitable, ignored)));
  }
  co_await asio::this_coro::throw_if_cancelled(throws);
}

void Condition::NotifyAll() { timer_->cancel(); }

}  // namespace orvane::connector::multiplex
