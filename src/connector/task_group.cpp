#include "connector/task_group.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::connector {

namespace asio = boost::asio;

TaskGroup::TaskGroup(asio::any_io_executor strand)
    : wake_(std::move(strand), asio::steady_timer::time_point::max()) {}

void TaskGroup::Spawn(asio::any_io_executor executor, asio::awaitable<void> task,
                      platform::log::Logger log, std::string what, asio::cancellation_slot slot) {
  running_.fetch_add(1);
  asio::co_spawn(
      std::move(executor), std::move(task),
      asio::bind_cancellation_slot(slot, [self = shared_from_this(), log = std::move(log),
                                          what = std::move(what)](std::exception_ptr e) {
        if (e) {
          try {
            std::rethrow_exception(e);
          } catch (const boost::system::system_error& failure) {
            if (failure.code() != asio::error::operation_aborted) {
              log.Error("Task failed", {{"task", what}, {"err", failure.code().message()}});
            }
          } catch (const std::exception& failure) {
            log.Error("Task failed", {{"task", what}, {"err", failure.what()}});
          }
        }
        self->Done();
      }));
}

void TaskGroup::Done() {
  if (running_.fetch_sub(1) != 1) return;
  asio::post(wake_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
}

asio::awaitable<void> TaskGroup::Wait() {
  // The waiter is typically being stopped itself: its own cancellation must
  // not end this wait early.
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  while (running_.load() > 0) {
    // Checked and started in one turn of the strand, so the wake-up posted by
    // the last Done cannot come between the two.
    boost::system::error_code ignored;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace orvane::connector
