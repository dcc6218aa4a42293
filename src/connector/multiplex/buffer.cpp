#include "connector/multiplex/buffer.h"

#include <algorithm>

namespace orvane::connector::multiplex {

using platform::error::Error;

namespace {
constexpr std::size_t kWakeStep = 16 * 1024;
}  // namespace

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
  if (offset_ == end_) co_await WaitReadable();
  if (offset_ == end_) {
    err = err_;
    co_return 0;
  }
  std::size_t n = std::min(into.size(), end_ - offset_);
  std::copy_n(bytes_.get() + offset_, n, into.begin());
  offset_ += n;
  // Drained: an idle stream keeps no memory beyond a small buffer. Not while
  // a body is being read into the storage.
  if (offset_ == end_ && !filling_) {
    offset_ = end_ = 0;
    if (capacity_ > 4096) {
      bytes_.reset();
      capacity_ = 0;
    }
  }
  co_return n;
}

boost::asio::awaitable<void> ReceiveBuffer::WaitReadable() {
  while (offset_ == end_ && !err_) co_await changed_.Wait();
}

boost::asio::awaitable<Error> ReceiveBuffer::ReadFrom(frame::BodyReader& body) {
  if (err_) {
    Error dropped = co_await body.Discard();
    if (dropped) co_return dropped;
    co_return ErrBufferClosed();
  }
  if (offset_ > 0) {
    std::copy(bytes_.get() + offset_, bytes_.get() + end_, bytes_.get());
    end_ -= offset_;
    offset_ = 0;
  }
  // The whole body is kept, also past the limit (at most one frame more), so
  // that every byte the peer sent can still be read after the reset. Readers
  // take what has arrived while the rest is still on its way, in pieces of
  // kWakeStep: waking them for every piece the transport gives makes small
  // reads, and so small window updates and small frames from the peer.
  Reserve(body.Remaining());
  filling_ = true;
  Error err;
  std::size_t unseen = 0;
  while (body.Remaining() > 0 && !err) {
    std::size_t n = co_await body.ReadSome(std::span(bytes_.get() + end_, body.Remaining()), err);
    end_ += n;
    unseen += n;
    if (unseen >= kWakeStep) {
      unseen = 0;
      changed_.NotifyAll();
    }
  }
  filling_ = false;
  if (!err && end_ - offset_ > max_) {
    err = ErrBufferFull();
    err_ = err;
  }
  changed_.NotifyAll();
  co_return err;
}

void ReceiveBuffer::Reserve(std::size_t more) {
  if (end_ + more <= capacity_) return;
  std::size_t capacity =
      std::max(end_ + more, std::min<std::size_t>(2 * capacity_, max_ + frame::kMaxLength));
  auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  std::copy(bytes_.get(), bytes_.get() + end_, bytes.get());
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

void ReceiveBuffer::SetError(MuxError err) {
  err_ = std::move(err);
  changed_.NotifyAll();
}

}  // namespace orvane::connector::multiplex
