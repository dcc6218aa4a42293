/*
 * Packs, reads and writes the PING frame: a 64-bit value on stream zero, with the ack flag marking
 * a reply that echoes it. The value is kept in data_ and staged into b_ bytes 8 to 15, right after
 * the header.
 */
#include "connector/multiplex/frame/error.h"
#include "connector/multiplex/frame/frames.h"

namespace orvane::connector::multiplex::frame {

Error Ping::Pack(frame::StreamId id, bool ack, std::uint64_t value) {
  if (id != 0) return Error::New("invalid stream id: " + std::to_string(id));
  if (Error err = PackHeader(id, 8, frame::Flags(ack ? kFlagAck : 0))) return err;
  data_ = value;
  return {};
}

asio::awaitable<Error> Ping::ReadFrom(Stream& in) {
  if (StreamId() != 0) {
    co_return NewError(ErrorType::Protocol,
                       "PING stream id must be zero, got: " + std::to_string(StreamId()));
  }
  // Exactly 8 body bytes are accepted; they are read straight into b_ after the header.
  if (Length() != 8) co_return IllegalLength();
  Error err = co_await ReadExactly(in, std::span(b_).subspan(8, 8));
  if (err) co_return err;
  // The high half comes first: bytes 8 to 11 give the upper 32 bits, bytes 12 to 15 the lower.
  data_ = static_cast<std::uint64_t>(Load32(&b_[8])) << 32 | Load32(&b_[12]);
  co_return Error{};
}

// Header and value leave in one write: the same bytes as two.
asio::awaitable<Error> Ping::WriteTo(Stream& out) {
  // The value is stored into b_ only at write time, so b_ always sends the current data_.
  Store32(&b_[8], static_cast<std::uint32_t>(data_ >> 32));
  Store32(&b_[12], static_cast<std::uint32_t>(data_));
  co_return co_await WriteAll(out, b_);
}

}  // namespace orvane::connector::multiplex::frame
