#include "connector/multiplex/condition.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <vector>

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

// The suspended waiters. A wake-up is one post of the waiter's coroutine to
// the strand: a timer's wait, cancelled to wake, cost a completion through
// the scheduler and then a second hop onto the strand, and with it a wake-up
// of the pool's other thread, at every frame.
struct Condition::Waiters {
  struct Entry {
    std::uint64_t id;
    asio::cancellation_slot slot;
    asio::any_completion_handler<void()> resume;
  };

  explicit Waiters(asio::any_io_executor s) : strand(std::move(s)) {}

  void Resume(Entry& entry) {
    if (entry.slot.is_connected()) entry.slot.clear();
    asio::post(strand, std::move(entry.resume));
  }
  void ResumeAll() {
    std::vector<Entry> woken;
    woken.swap(entries);
    for (Entry& entry : woken) Resume(entry);
  }
  void ResumeOne(std::uint64_t id) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->id != id) continue;
      Entry entry = std::move(*it);
      entries.erase(it);
      Resume(entry);
      return;
    }
  }

  asio::any_io_executor strand;
  std::uint64_t nextId = 0;
  std::vector<Entry> entries;
};

Condition::Condition(asio::any_io_executor strand)
    : waiters_(std::make_shared<Waiters>(std::move(strand))) {}

Condition::~Condition() { waiters_->ResumeAll(); }

asio::awaitable<void> Condition::Next(bool cancellable) {
  auto initiate = [waiters = waiters_, cancellable](auto resume) {
    std::uint64_t id = waiters->nextId++;
    asio::cancellation_slot slot;
    if (cancellable) slot = asio::get_associated_cancellation_slot(resume);
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr(waiters), id](asio::cancellation_type) {
        if (auto waiting = weak.lock()) waiting->ResumeOne(id);
      });
    }
    waiters->entries.push_back({id, slot, std::move(resume)});
  };
  if (cancellable) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate,
                                                                          asio::use_awaitable);
  } else {
    auto uncancelled = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
    co_await asio::async_initiate<decltype(uncancelled), void()>(initiate, uncancelled);
  }
}

asio::awaitable<void> Condition::Wait() {
  co_await ThrowIfCancelled();
  co_await Next(true);
  co_await ThrowIfCancelled();
}

asio::awaitable<bool> Condition::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  if (std::chrono::steady_clock::now() >= deadline) co_return false;
  asio::steady_timer alarm(waiters_->strand, deadline);
  alarm.async_wait([weak = std::weak_ptr(waiters_)](error_code ec) {
    if (auto waiting = weak.lock(); waiting && !ec) waiting->ResumeAll();
  });
  co_await Wait();
  co_return std::chrono::steady_clock::now() < deadline;
}

asio::awaitable<void> Condition::WaitToEnd(const bool& busy) {
  // While set, a cancelled coroutine throws at every co_await: the whole loop
  // runs without it, so that a wake-up before the end cannot throw.
  bool throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  while (busy) co_await Next(false);
  co_await asio::this_coro::throw_if_cancelled(throws);
}

void Condition::NotifyAll() { waiters_->ResumeAll(); }

}  // namespace orvane::connector::multiplex
