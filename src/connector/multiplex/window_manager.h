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

  // Grants up to `n` bytes, waiting while the window is 0. An error set
  // wins over any window left.
  boost::asio::awaitable<std::size_t> Decrement(std::size_t n, MuxError& err);
  // A 64-bit count that saturates: no increment or initial window, however
  // large, can wrap it and stall the writes.
  void Increment(std::uint32_t n);
  void SetError(MuxError err);

 private:
  std::int64_t val_;
  MuxError err_;
  Condition changed_;
};

}  // namespace orvane::connector::multiplex
