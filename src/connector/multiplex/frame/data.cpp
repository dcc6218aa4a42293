/*
 * Reads DATA bodies lazily and writes DATA frames. ReadFrom only arms the frame's BodyReader with
 * the stream and the length; the consumer then pulls the body through it, or the Framer discards
 * the rest before the next frame.
 */
#include <algorithm>
#include <boost/asio/error.hpp>

#include "connector/multiplex/frame/error.h"
#include "connector/multiplex/frame/frames.h"

namespace orvane::connector::multiplex::frame {

asio::awaitable<std::size_t> BodyReader::ReadSome(std::span<std::uint8_t> buffer, Error& err) {
  err = {};
  // Capping at remaining_ keeps a read from taking the next frame's header; with nothing left, or
  // an empty buffer, it returns 0 with no error.
  std::size_t want = std::min(buffer.size(), remaining_);
  if (want == 0) co_return 0;
  platform::stream::error_code ec;
  std::size_t n = co_await in_->ReadSome(asio::buffer(buffer.data(), want), ec);
  // Counted before the error check: bytes already read are gone from the body either way.
  remaining_ -= n;
  if (ec) err = ec == asio::error::eof ? ErrUnexpectedEnd() : Error::New(in_->ErrorText(ec));
  co_return n;
}

asio::awaitable<Error> BodyReader::Discard() {
  std::array<std::uint8_t, 4096> sink;
  while (remaining_ > 0) {
    Error err;
    co_await ReadSome(sink, err);
    if (err) co_return err;
  }
  co_return Error{};
}

Error Data::Pack(frame::StreamId id, std::span<const std::uint8_t> payload) {
  if (Error err = PackHeader(id, payload.size(), {})) return err;
  toWrite_ = payload;
  return {};
}

asio::awaitable<Error> Data::ReadFrom(Stream& in) {
  if (StreamId() == 0) {
    co_return NewError(ErrorType::Protocol, "DATA frame stream id must not be zero, got: 0");
  }
  toRead_.in_ = &in;
  toRead_.remaining_ = Length();
  co_return Error{};
}

asio::awaitable<Error> Data::WriteTo(Stream& out) {
  Error err = co_await WriteAll(out, std::span(b_).first(kHeaderSize));
  if (err) co_return err;
  if (toWrite_.empty()) co_return Error{};
  co_return co_await WriteAll(out, toWrite_);
}

}  // namespace orvane::connector::multiplex::frame
