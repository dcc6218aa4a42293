// Frame errors: violations of the wire format found while reading a frame.
// Each is an ordinary platform Error whose kind can be asked for, so that the
// session can turn it into the code it closes with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error/error.h"

namespace orvane::connector::multiplex::frame {

enum class ErrorType : std::uint8_t {
  FrameSize = 0,       // an illegal length
  Protocol = 1,        // a protocol violation
  StreamProtocol = 2,  // a stream-level violation (a window increment of 0)
};

// A frame error of `type` with `text`.
platform::error::Error NewError(ErrorType type, std::string text);
// The kind of a frame error; nullopt for any other error.
std::optional<ErrorType> TypeOf(const platform::error::Error& error);

// The transport ended cleanly before the first byte of a frame.
const platform::error::Error& ErrEndOfInput();
// The transport ended inside a frame.
const platform::error::Error& ErrUnexpectedEnd();

}  // namespace orvane::connector::multiplex::frame
