// A multiplex stream as a platform Stream, so that the copy helpers relay it
// like any other byte stream. A stream has no end of input: its reads end
// with the error of its close, whose text ErrorText gives.
#pragma once

#include <memory>

#include "connector/multiplex/stream.h"
#include "platform/stream/stream.h"

namespace orvane::connector::multiplex {

// The error_code every failure of the multiplex stream is given as.
const boost::system::error_category& StreamCategory();

std::shared_ptr<platform::stream::Stream> AsPlatformStream(std::shared_ptr<Stream> stream);

}  // namespace orvane::connector::multiplex
