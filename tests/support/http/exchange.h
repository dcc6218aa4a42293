// Runs a control-channel handler in-process: builds the request, serialises
// the answer exactly as the server would send it and parses it back, so that
// tests see the bytes on the wire (chunking, Content-Length, header order).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/http/types.h"

namespace orvane::testsupport {

struct Sent {
  std::string method = "GET";
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::string body = {};
};

struct Answer {
  unsigned status = 0;
  std::string wire;  // the whole answer as serialised
  platform::http::beast_http::response<platform::http::beast_http::string_body> message;

  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  const std::string& Body() const { return message.body(); }
};

using error_code = boost::system::error_code;

platform::http::Request MakeRequest(const Sent& sent);
// The answer of `handler` to `request`, on a context of its own.
platform::http::Response Run(const platform::http::Handler& handler,
                             const platform::http::Request& request);
// The bytes the server sends for `response` (its head only, with
// `head_only`).
std::string Wire(platform::http::Response& response, bool head_only);
// Serialises and parses the answer of `handler` to `sent`.
Answer Exchange(const platform::http::Handler& handler, const Sent& sent);

}  // namespace orvane::testsupport
