/*
 * Builds, reads and writes the INFO frame, which carries four one-byte-length-prefixed strings on
 * stream zero, with active and deleted flags. Pack checks each string, sets the flags and the
 * header length, then keeps the strings. WriteTo sends the header bytes held in b_, then a body
 * rebuilt from those strings. ReadFrom runs once the header is known: it reads the whole body and
 * splits it back into the four strings in the same order.
 */
#include "connector/multiplex/frame/error.h"
#include "connector/multiplex/frame/frames.h"

namespace orvane::connector::multiplex::frame {

Error Info::Pack(frame::StreamId id, std::string_view clsType, std::string_view userId,
                 std::string_view deviceId, std::string_view protocolInfo, bool active,
                 bool deleted) {
  if (Error err = CheckShortString(clsType, "INFO cls type must not be empty",
                                   "INFO length cls type must be less than 256")) {
    return err;
  }
  if (Error err = CheckShortString(userId, "INFO user id must not be empty",
                                   "INFO user id type must be less than 256")) {
    return err;
  }
  if (Error err = CheckShortString(deviceId, "INFO device id must not be empty",
                                   "INFO length device id must be less than 256")) {
    return err;
  }
  // The protocol info is the only string checked with no empty-string message, unlike the other
  // three.
  if (Error err = CheckShortString(protocolInfo, nullptr,
                                   "INFO length protocol info must be less than 256")) {
    return err;
  }
  frame::Flags flags;
  if (active) flags.Set(kFlagActive);
  if (deleted) flags.Set(kFlagDeleted);
  // The 4 is one length byte per string: strings of 3, 5, 8 and 0 bytes give 4 + 16 = 20 body
  // bytes.
  std::size_t length = 4 + clsType.size() + userId.size() + deviceId.size() + protocolInfo.size();
  // The header is packed before the strings are stored, so a failed PackHeader leaves the fields
  // as they were.
  if (Error err = PackHeader(id, length, flags)) return err;
  clsType_ = clsType;
  userId_ = userId;
  deviceId_ = deviceId;
  protocolInfo_ = protocolInfo;
  return {};
}

// Parsed within the frame's length, as OPEN is.
asio::awaitable<Error> Info::ReadFrom(Stream& in) {
  if (StreamId() != 0) {
    co_return NewError(ErrorType::Protocol,
                       "INFO stream id must be zero, got: " + std::to_string(StreamId()));
  }
  // Bodies shorter than 6 bytes are rejected before any body byte is read.
  if (Length() < 6) co_return IllegalLength();
  std::vector<std::uint8_t> body;
  Error err = co_await ReadBody(in, body);
  if (err) co_return err;
  std::span<const std::uint8_t> rest(body);
  // Each TakeShortString consumes from rest, and the chain stops at the first string that would
  // run past the body. Bytes left after the fourth string are not checked.
  if (!TakeShortString(rest, clsType_) || !TakeShortString(rest, userId_) ||
      !TakeShortString(rest, deviceId_) || !TakeShortString(rest, protocolInfo_)) {
    co_return IllegalLength();
  }
  co_return Error{};
}

asio::awaitable<Error> Info::WriteTo(Stream& out) {
  Error err = co_await WriteAll(out, std::span(b_).first(kHeaderSize));
  if (err) co_return err;
  std::vector<std::uint8_t> body;
  // Length() equals the sum computed in Pack, so the body is built without reallocating.
  body.reserve(Length());
  PutShortString(body, clsType_);
  PutShortString(body, userId_);
  PutShortString(body, deviceId_);
  PutShortString(body, protocolInfo_);
  co_return co_await WriteAll(out, body);
}

}  // namespace orvane::connector::multiplex::frame
