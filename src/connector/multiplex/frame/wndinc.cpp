/*
 * Packs, reads and writes the WNDINC frame: a 4-byte non-zero increment for a non-zero stream. The
 * increment sits in b_ bytes 8 to 11 after the header, so WriteTo sends the first 12 bytes of b_
 * as they are.
 */
#include "connector/multiplex/frame/error.h"
#include "connector/multiplex/frame/frames.h"

namespace orvane::connector::multiplex::frame {

Error WndInc::Pack(frame::StreamId id, std::uint32_t increment) {
  // A zero increment is refused here and also when read.
  if (increment == 0) return Error::New("invalid window increment: 0");
  if (Error err = PackHeader(id, 4, {})) return err;
  SetScratchWord(increment);
  return {};
}

asio::awaitable<Error> WndInc::ReadFrom(Stream& in) {
  if (Length() != 4) co_return IllegalLength();
  // The body is read before the id and increment checks, so a rejected frame is still fully
  // consumed. A zero stream id is a session protocol error, while a zero increment is only a
  // stream protocol error.
  Error err = co_await ReadExactly(in, std::span(b_).subspan(8, 4));
  if (err) co_return err;
  if (StreamId() == 0) {
    co_return NewError(ErrorType::Protocol, "WNDINC stream id must not be zero, got: 0");
  }
  if (WindowIncrement() == 0) {
    co_return NewError(ErrorType::StreamProtocol, "WNDINC increment must not be zero, got: 0");
  }
  co_return Error{};
}

asio::awaitable<Error> WndInc::WriteTo(Stream& out) {
  co_return co_await WriteAll(out, std::span(b_).first(12));
}

}  // namespace orvane::connector::multiplex::frame
