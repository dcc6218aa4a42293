#include "connector/multiplex/buffer.h"

#include <algorithm>

namespace orvane::connector::multiplex {

using platform::error::Error;

const Error& ErrBufferFull() {
  static const Error kError = Error::New("buffer is full");
  return kError;
}

const Error& ErrBufferClosed() {
  static const Error kError = Error::New("buffer closed previously");
  return kError;
}

ReceiveBuffer::ReceiveBuffer(boost::asio::any_io_executor strand, std::size_t max)
    : max_(max), changed_(std::move(strand)) {}

boost::asio::awaitable<std::size_t> ReceiveBuffer::Read(std::span<std::uint8_t> into,
                                                        MuxError& err) {
  err = {};
  while (offset_ == bytes_.size()) {
    if (err_) {
      err = err_;
      co_return 0;
    }
    co_await changed_.Wait();
  }
  std::size_t n = std::min(into.size(), bytes_.size() - offset_);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_), n, into.begin());
  offset_ += n;
  if (offset_ == bytes_.size()) {
    // An idle stream keeps no memory beyond a small buffer.
    offset_ = 0;
    if (bytes_.capacity() > 4096) {
      std::vector<std::uint8_t>().swap(bytes_);
    } else {
      bytes_.clear();
    }
  }
  co_return n;
}

boost::asio::awaitable<Error> ReceiveBuffer::ReadFrom(frame::BodyReader& body) {
  if (err_) {
    Error dropped = co_await body.Discard();
    if (dropped) co_return dropped;
    co_return ErrBufferClosed();
  }
  if (offset_ > 0 && offset_ >= bytes_.size() / 2) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset_));
    offset_ = 0;
  }
  // The whole body is kept, also past the limit (at most one frame more), so
  // that every byte the peer sent can still be read after the reset.
  std::size_t at = bytes_.size();
  bytes_.resize(at + body.Remaining());
  Error err;
  while (at < bytes_.size() && !err) {
    at += co_await body.ReadSome(std::span(bytes_).subspan(at), err);
  }
  bytes_.resize(at);
  if (!err && bytes_.size() - offset_ > max_) {
    err = ErrBufferFull();
    err_ = err;
  }
  changed_.NotifyAll();
  co_return err;
}

void ReceiveBuffer::SetError(MuxError err) {
  err_ = std::move(err);
  changed_.NotifyAll();
}

}  // namespace orvane::connector::multiplex
