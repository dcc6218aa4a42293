// Puts an answer on the wire: the head and the body's first piece in one
// write, every further piece in one write of its own, as the socket takes
// them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <string>
#include <vector>

#include "platform/http/types.h"

namespace orvane::platform::http {

// One gather write of all the buffers; the error, if any.
using WriteBuffers = std::function<boost::asio::awaitable<boost::system::error_code>(
    const std::vector<boost::asio::const_buffer>&)>;

// The status line, the fields and the blank line.
std::string HeadBytes(const Head& head);

// Writes `answer` through `write`. The answer to a HEAD request (`head_only`)
// and an answer of a status without a body get their head only. A chunked
// answer ends with the last chunk in the write of its last piece. A source
// that gives other than the announced number of bytes fails with
// errc::message_size before anything beyond the length is sent.
boost::asio::awaitable<boost::system::error_code> WriteAnswer(Response& answer, bool head_only,
                                                              const WriteBuffers& write);

}  // namespace orvane::platform::http
