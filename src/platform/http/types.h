// The HTTP request and answer types that the control channel's layers pass
// between them: the server reads a Request, each layer either answers it or
// hands it to the next one, and the server writes the Response it gets back.
#pragma once

#include <functional>

#include <boost/beast/http.hpp>

namespace orvane::platform::http {

namespace beast_http = boost::beast::http;

using Request = beast_http::request<beast_http::string_body>;

// An answer of any body type. A layer may build it on a worker thread; the
// server serialises it on the connection's I/O thread, so a body that is
// produced piece by piece never has to be held in memory whole.
using Response = beast_http::message_generator;

// One layer of the control channel. Runs off the I/O threads and may block
// (disk, key generation, dial tests).
using Handler = std::function<Response(const Request&)>;

}  // namespace orvane::platform::http
