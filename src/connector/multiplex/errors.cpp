/*
 * Builds the session's shared coded errors and turns frame errors into coded ones. Each shared
 * value is a function-local static, created once on first use, so every caller gets the same
 * identity and MuxError::Is can match it.
 */
#include "connector/multiplex/errors.h"

#include "connector/multiplex/frame/error.h"

namespace orvane::connector::multiplex {

const MuxError& ErrFlowControl() {
  static const MuxError kError = MuxError::New(ErrCodeFlowControl, "flow control violated");
  return kError;
}

const MuxError& ErrStreamClosed() {
  static const MuxError kError = MuxError::New(ErrCodeStreamClosed, "stream closed");
  return kError;
}

const MuxError& ErrStreamsExhausted() {
  static const MuxError kError = MuxError::New(ErrCodeStreamsExhausted, "streams exhuastated");
  return kError;
}

const MuxError& ErrSessionClosed() {
  static const MuxError kError = MuxError::New(ErrCodeSessionClosed, "session closed");
  return kError;
}

const MuxError& ErrPeerEOF() {
  static const MuxError kError = MuxError::New(ErrCodePeerEOF, "read EOF from remote peer");
  return kError;
}

// The clean end check comes first: ErrEndOfInput wraps no frame kind, so TypeOf would not find it.
// StreamProtocol errors fall to code 1 with the protocol kind.
MuxError FromFrameError(const platform::error::Error& err) {
  if (err.Is(frame::ErrEndOfInput())) return ErrPeerEOF();
  auto type = frame::TypeOf(err);
  if (!type) return err;
  return MuxError(*type == frame::ErrorType::FrameSize ? ErrCodeFrameSize : ErrCodeProtocol, err);
}

}  // namespace orvane::connector::multiplex
