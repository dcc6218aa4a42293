// The coded errors of the multiplexing protocol: an error code (the one a
// CLOSE frame carries) and the wrapped error. Code 0 marks an error that has
// no code ("ping ack timeout", a transport failure).
#pragma once

#include <string>

#include "connector/multiplex/frame/common.h"
#include "platform/error/error.h"

namespace orvane::connector::multiplex {

using frame::ErrorCode;

inline constexpr ErrorCode ErrCodeProtocol = 1;
inline constexpr ErrorCode ErrCodeInternal = 2;
inline constexpr ErrorCode ErrCodeFlowControl = 3;
inline constexpr ErrorCode ErrCodeStreamClosed = 4;
inline constexpr ErrorCode ErrCodeFrameSize = 8;
inline constexpr ErrorCode ErrCodeAcceptQueueFull = 9;
inline constexpr ErrorCode ErrCodeStreamsExhausted = 12;
inline constexpr ErrorCode ErrCodeSessionClosed = 14;
inline constexpr ErrorCode ErrCodePeerEOF = 15;

class MuxError {
 public:
  MuxError() = default;  // success
  MuxError(ErrorCode code, platform::error::Error err) : code_(code), err_(std::move(err)) {}
  // An error without a code.
  MuxError(platform::error::Error err) : err_(std::move(err)) {}  // NOLINT: implicit on purpose
  static MuxError New(ErrorCode code, std::string text) {
    return MuxError(code, platform::error::Error::New(std::move(text)));
  }

  explicit operator bool() const { return static_cast<bool>(err_); }
  ErrorCode Code() const { return code_; }
  const platform::error::Error& Err() const { return err_; }
  // The wrapped error's text; "<nil>" for success.
  std::string Text() const { return err_ ? err_.Text() : "<nil>"; }
  // Same identity as `target` (the shared values below are compared so).
  bool Is(const MuxError& target) const { return err_.Is(target.err_); }

 private:
  ErrorCode code_ = 0;
  platform::error::Error err_;
};

// The shared values with fixed texts.
const MuxError& ErrFlowControl();       // 3 "flow control violated"
const MuxError& ErrStreamClosed();      // 4 "stream closed"
const MuxError& ErrStreamsExhausted();  // 12 "streams exhuastated"
const MuxError& ErrSessionClosed();     // 14 "session closed"
const MuxError& ErrPeerEOF();           // 15 "read EOF from remote peer"

// A frame error turned into its code (frame size 8, the protocol kinds 1);
// the clean end of input is ErrPeerEOF; any other error keeps no code.
MuxError FromFrameError(const platform::error::Error& err);

}  // namespace orvane::connector::multiplex
