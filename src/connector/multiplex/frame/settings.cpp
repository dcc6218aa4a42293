/*
 * Packs, reads and writes the SETTINGS frame on stream zero. Its body is a list of 6-byte entries,
 * each a 2-byte identifier followed by a 4-byte value; only the initial window setting is used. An
 * ack-flagged frame has no body, and the start flag marks a session start. Pack yields either an
 * empty ack or a single entry, and ReadFrom walks all entries.
 */
#include "connector/multiplex/frame/error.h"
#include "connector/multiplex/frame/frames.h"

namespace orvane::connector::multiplex::frame {

Error Settings::Pack(frame::StreamId id, bool start, bool ack, std::uint32_t initialWindow) {
  if (id != 0) return Error::New("invalid stream id: " + std::to_string(id));
  // The window floor applies only to non-acks; an ack carries no entry, so its window argument is
  // ignored.
  if (!ack && initialWindow < kMinWindowSize) {
    return Error::New("invalid initial window size: " + std::to_string(initialWindow));
  }
  frame::Flags flags;
  if (start) flags.Set(kFlagStart);
  if (ack) flags.Set(kFlagSettingsAck);
  if (Error err = PackHeader(id, ack ? 0 : 6, flags)) return err;
  initialWndSize_ = initialWindow;
  return {};
}

asio::awaitable<Error> Settings::ReadFrom(Stream& in) {
  if (StreamId() != 0) {
    co_return NewError(ErrorType::Protocol,
                       "SETTINGS stream id must be zero, got: " + std::to_string(StreamId()));
  }
  // A length of 12 reads two entries, while 7 is rejected; an ack must have length zero.
  if ((Ack() && Length() != 0) || Length() % 6 != 0) co_return IllegalLength();
  // The flag is reset so that a frame without the entry does not report a value left by an earlier
  // one.
  hasInitialWndSize_ = false;
  for (std::uint32_t left = Length(); left > 0; left -= 6) {
    std::array<std::uint8_t, 6> entry;
    Error err = co_await ReadExactly(in, entry);
    if (err) co_return err;
    // The identifier is read high byte first; entries with other identifiers are read and skipped.
    if ((entry[0] << 8 | entry[1]) == kSettingInitialWindow) {
      initialWndSize_ = Load32(&entry[2]);
      hasInitialWndSize_ = true;
    }
  }
  co_return Error{};
}

asio::awaitable<Error> Settings::WriteTo(Stream& out) {
  if (Ack()) co_return co_await WriteAll(out, std::span(b_).first(kHeaderSize));
  // The identifier goes out as a zero high byte and kSettingInitialWindow as the low byte.
  b_[8] = 0;
  b_[9] = kSettingInitialWindow;
  Store32(&b_[10], initialWndSize_);
  co_return co_await WriteAll(out, std::span(b_).first(kHeaderSize + 6));
}

}  // namespace orvane::connector::multiplex::frame
