/*
 * Packs, reads and writes CLOSE frames, whose 4-byte body, the error code, lives in scratch bytes
 * 8-11 right after the encoded header.
 */
#include "connector/multiplex/frame/error.h"
#include "connector/multiplex/frame/frames.h"

namespace orvane::connector::multiplex::frame {

Error Close::Pack(frame::StreamId id, frame::ErrorCode code) {
  if (Error err = PackHeader(id, 4, {})) return err;
  SetScratchWord(code);
  return {};
}

asio::awaitable<Error> Close::ReadFrom(Stream& in) {
  if (Length() != 4) co_return IllegalLength();
  Error err = co_await ReadExactly(in, std::span(b_).subspan(8, 4));
  if (err) co_return err;
  // The zero id check follows the body read, so the frame's 4 bytes are consumed either way.
  if (StreamId() == 0) co_return NewError(ErrorType::Protocol, "CLOSE stream id must not be zero");
  co_return Error{};
}

asio::awaitable<Error> Close::WriteTo(Stream& out) {
  co_return co_await WriteAll(out, std::span(b_).first(12));
}

}  // namespace orvane::connector::multiplex::frame
