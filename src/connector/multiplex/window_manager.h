// A stream's send window: the bytes it may still send before the peer's next
// WNDINC. Used on the session's strand only.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>

#include "connector/multiplex/condition.h"
#include "connector/multiplex/errors.h"

namespace orvane::connector::multiplex {

class SendWindow {
 public:
  SendWindow(boost::asio::any_io_executor strand, std::uint32_t initial);

  // Grants up to `n` bytes, waiting while the window holds less than
  // min(n, a quarter of the initial window). An error set wins over any
  // window left.
  // Why not any window above 0: the last few bytes of a window (two relay
  // pieces of 32,767 bytes in flight leave 1 byte of the default 65,535)
  // would leave as a frame of their own, which the peer hands on as a write
  // of its own and gives back as a window update of its own, and so on for
  // every piece. A peer gives its window back as its application reads
  // (ours holds back less than a quarter), so a quarter always comes.
  boost::asio::awaitable<std::size_t> Decrement(std::size_t n, MuxError& err);
  // Decrement where it would not wait (and no error is set): what it grants,
  // else 0 and nothing taken. Saves the coroutine of a Decrement that has
  // its grant at once.
  std::size_t TryDecrement(std::size_t n);
  // A 64-bit count that saturates: no increment or initial window, however
  // large, can wrap it and stall the writes.
  void Increment(std::uint32_t n);
  void SetError(MuxError err);

 private:
  // Takes and returns the grant for `n` (> 0) when the window holds it, else 0.
  std::size_t Grant(std::size_t n);

  std::int64_t val_;
  const std::int64_t minGrant_;
  MuxError err_;
  Condition changed_;
};

}  // namespace orvane::connector::multiplex
