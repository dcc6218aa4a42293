// Changes the head (status line and header fields) of an answer that an
// inner layer has already built, leaving its body and framing untouched. The
// answers travel between layers as opaque generators, so a layer that adds
// headers to every answer reads the head back, edits it and writes it anew.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <functional>

#include "platform/http/types.h"

namespace orvane::control::restapi {

using Head = boost::beast::http::response_header<>;
using HeadEdit = std::function<void(Head&)>;

// Runs `edit` on the answer's head. The body is passed on as the inner
// answer produces it, piece by piece. Throws std::runtime_error when the
// inner answer has no readable head.
platform::http::Response EditHead(platform::http::Response inner, const HeadEdit& edit);

}  // namespace orvane::control::restapi
