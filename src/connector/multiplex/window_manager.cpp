/*
 * Keeps the send window as a saturating signed 64-bit count with a minimum grant; every increment
 * and every error set wakes all waiters through the condition, and each waiter checks again.
 */
#include "connector/multiplex/window_manager.h"

#include <algorithm>
#include <limits>

namespace orvane::connector::multiplex {

SendWindow::SendWindow(boost::asio::any_io_executor strand, std::uint32_t initial)
    : val_(initial),
      minGrant_(std::max<std::int64_t>(1, initial / 4)),
      changed_(std::move(strand)) {}

std::size_t SendWindow::Grant(std::size_t n) {
  // With an initial window of 65,535, minGrant_ is 16,383: when 1 byte is left, a request for
  // 32,767 gets 0 because 1 < min(32,767, 16,383), while a request for 1 byte gets it.
  if (val_ <= 0 || val_ < std::min(static_cast<std::int64_t>(n), minGrant_)) return 0;
  auto granted = static_cast<std::size_t>(std::min<std::int64_t>(val_, n));
  val_ -= static_cast<std::int64_t>(granted);
  return granted;
}

std::size_t SendWindow::TryDecrement(std::size_t n) {
  if (err_ || n == 0) return 0;
  return Grant(n);
}

boost::asio::awaitable<std::size_t> SendWindow::Decrement(std::size_t n, MuxError& err) {
  err = {};
  if (n == 0) co_return 0;
  for (;;) {
    if (err_) {
      err = err_;
      co_return 0;
    }
    if (std::size_t granted = Grant(n)) co_return granted;
    co_await changed_.Wait();
  }
}

void SendWindow::Increment(std::uint32_t n) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  val_ = val_ > kMax - n ? kMax : val_ + n;
  changed_.NotifyAll();
}

void SendWindow::SetError(MuxError err) {
  err_ = std::move(err);
  changed_.NotifyAll();
}

}  // namespace orvane::connector::multiplex
