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

platform::http::Request MakeRequest(const Sent& sent);
// Serialises and parses the answer of `handler` to `sent`.
Answer Exchange(const platform::http::Handler& handler, const Sent& sent);

}  // namespace orvane::testsupport
