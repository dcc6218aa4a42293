// A stream's receive buffer: holds what the peer sent until the application
// reads it, up to the stream's own window. Used on the session's strand only.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "connector/multiplex/condition.h"
#include "connector/multiplex/errors.h"
#include "connector/multiplex/frame/frames.h"

namespace orvane::connector::multiplex {

// Plain errors of ReadFrom.
const platform::error::Error& ErrBufferFull();    // "buffer is full"
const platform::error::Error& ErrBufferClosed();  // "buffer closed previously"

class ReceiveBuffer {
 public:
  ReceiveBuffer(boost::asio::any_io_executor strand, std::size_t max);

  // Waits while empty; buffered bytes always come before the error, which
  // then every read gets.
  boost::asio::awaitable<std::size_t> Read(std::span<std::uint8_t> into, MuxError& err);
  // Waits until a Read would not wait: bytes or the error came.
  boost::asio::awaitable<void> WaitReadable();
  // Takes a whole DATA body. Exactly `max` buffered bytes are allowed; beyond
  // that ErrBufferFull is returned (and kept). With an error already set the body is dropped and
  // ErrBufferClosed returned. A transport failure is returned as it is.
  boost::asio::awaitable<platform::error::Error> ReadFrom(frame::BodyReader& body);
  void SetError(MuxError err);
  bool Failed() const { return static_cast<bool>(err_); }

 private:
  // Makes room for `more` bytes behind end_ (not zeroed: they are read over).
  void Reserve(std::size_t more);

  // bytes_[offset_, end_) are unread. While a body is read into bytes_
  // (filling_), the storage must stay where it is.
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t offset_ = 0;
  std::size_t end_ = 0;
  bool filling_ = false;
  std::size_t max_;
  MuxError err_;
  Condition changed_;
};

}  // namespace orvane::connector::multiplex
