/*
 * Packs, reads and writes the OPEN frame that starts a stream: three length-prefixed strings,
 * followed by a 4-byte linked stream id only when the linked flag is set. Pack validates the
 * strings and sizes the body; ReadFrom parses a fully read body; WriteTo rebuilds it from the
 * fields. The flag, not linkedStrmId_, decides whether the id is on the wire.
 */
#include "connector/multiplex/frame/error.h"
#include "connector/multiplex/frame/frames.h"

namespace orvane::connector::multiplex::frame {

Error Open::Pack(frame::StreamId id, std::string_view clsType, std::string_view clsId,
                 std::string_view orvId, frame::StreamId linkedId, bool active, bool linked) {
  if (Error err = CheckShortString(clsType, "OPEN cls type must not be empty",
                                   "OPEN length cls type must be less than 256")) {
    return err;
  }
  if (Error err = CheckShortString(clsId, "OPEN user id must not be empty",
                                   "OPEN user id type must be less than 256")) {
    return err;
  }
  if (Error err = CheckShortString(orvId, "OPEN device id must not be empty",
                                   "OPEN length device id must be less than 256")) {
    return err;
  }
  frame::Flags flags;
  if (active) flags.Set(kFlagActive);
  if (linked) flags.Set(kFlagLinked);
  // Strings of 4, 6 and 6 bytes on a linked stream give 3 + 16 + 4 = 23 body bytes.
  std::size_t length = 3 + clsType.size() + clsId.size() + orvId.size() + (linked ? 4 : 0);
  if (Error err = PackHeader(id, length, flags)) return err;
  clsType_ = clsType;
  clsId_ = clsId;
  orvId_ = orvId;
  // Unlinked, linkedStrmId_ keeps its earlier value, which String still prints.
  if (linked) linkedStrmId_ = linkedId;
  return {};
}

std::string Open::String() const {
  char linked[16];
  // The linked id is printed in hex; 16 bytes hold any 32-bit value with its terminator.
  std::snprintf(linked, sizeof linked, "%x", linkedStrmId_);
  return Frame::String() + "[CLSTYPE: " + clsType_ + " | CLSID: " + clsId_ + " | ORVID: " + orvId_ +
         " | LINKED: " + linked + "]";
}

// The strings are parsed within the frame's length: one that runs past it is
// a frame size error, never a read into the next frame.
asio::awaitable<Error> Open::ReadFrom(Stream& in) {
  // OPEN needs a non-zero stream id, where INFO, NTP, PING and SETTINGS need zero.
  if (StreamId() == 0) {
    co_return NewError(ErrorType::Protocol, "OPEN frame stream id must not be zero, got: 0");
  }
  if (Length() < 6) co_return IllegalLength();
  std::vector<std::uint8_t> body;
  Error err = co_await ReadBody(in, body);
  if (err) co_return err;
  std::span<const std::uint8_t> rest(body);
  if (!TakeShortString(rest, clsType_) || !TakeShortString(rest, clsId_) ||
      !TakeShortString(rest, orvId_)) {
    co_return IllegalLength();
  }
  if (Linked()) {
    // The linked flag needs four more bytes after the strings; bytes beyond them are ignored.
    if (rest.size() < 4) co_return IllegalLength();
    linkedStrmId_ = Load32(rest.data());
  }
  co_return Error{};
}

asio::awaitable<Error> Open::WriteTo(Stream& out) {
  Error err = co_await WriteAll(out, std::span(b_).first(kHeaderSize));
  if (err) co_return err;
  std::vector<std::uint8_t> body;
  body.reserve(Length());
  PutShortString(body, clsType_);
  PutShortString(body, clsId_);
  PutShortString(body, orvId_);
  if (Linked()) {
    body.resize(body.size() + 4);
    Store32(body.data() + body.size() - 4, linkedStrmId_);
  }
  co_return co_await WriteAll(out, body);
}

}  // namespace orvane::connector::multiplex::frame
