/*
 * Makes frame errors by wrapping their text around one fixed error per kind, so a kind is found
 * again by identity through Is rather than by text.
 */
#include "connector/multiplex/frame/error.h"

namespace orvane::connector::multiplex::frame {
namespace {

using platform::error::Error;

// One identity per kind: a frame error wraps the one of its kind.
const Error& KindOf(ErrorType type) {
  // Function-local statics are built once, on first use, giving each kind one lasting identity.
  static const Error kFrameSize = Error::New("frame size error");
  static const Error kProtocol = Error::New("protocol error");
  static const Error kStreamProtocol = Error::New("stream protocol error");
  switch (type) {
    case ErrorType::FrameSize:
      return kFrameSize;
    case ErrorType::Protocol:
      return kProtocol;
    case ErrorType::StreamProtocol:
      break;
  }
  return kStreamProtocol;
}

}  // namespace

Error NewError(ErrorType type, std::string text) {
  return Error::Wrap(std::move(text), KindOf(type));
}

std::optional<ErrorType> TypeOf(const Error& error) {
  // The kinds are tried in order; the first one the error wraps is returned.
  for (ErrorType type : {ErrorType::FrameSize, ErrorType::Protocol, ErrorType::StreamProtocol}) {
    if (error.Is(KindOf(type))) return type;
  }
  return std::nullopt;
}

const Error& ErrEndOfInput() {
  static const Error kError = Error::New("EOF");
  return kError;
}

const Error& ErrUnexpectedEnd() {
  static const Error kError = Error::New("unexpected EOF");
  return kError;
}

}  // namespace orvane::connector::multiplex::frame
