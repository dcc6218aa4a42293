// One HTTPS POST to the PKI server over a fresh connection, with limits on
// the handshake, the whole exchange and the size of the answer's body.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace orvane::services::pki {

// The parts of an "https://host[:port][/path]" address; the host of an
// IPv6 literal without its brackets.
struct HttpsUrl {
  std::string host;
  std::string port = "443";
  std::string target = "/";
  bool host_is_ip = false;
};
platform::error::Result<HttpsUrl> ParseHttpsUrl(std::string_view url);

struct PostRequest {
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::string authorization;  // the header's value; none when empty
};

struct PostLimits {
  std::chrono::milliseconds handshake = std::chrono::seconds(5);
  std::chrono::milliseconds exchange = std::chrono::seconds(10);  // connect to the end of the body
  std::size_t body = 64 * 1024;
};

struct PostAnswer {
  int status = 0;
  std::string status_text;  // "200 OK"
  // Read only for status 200; a failure to read it (too long, cut off,
  // the time limit) is kept in body_error.
  std::string body;
  platform::error::Error body_error;
};

// Sends the request and reads the answer: an error when no answer arrived
// (connection, handshake, peer check, time limit, a stop). The server must
// present a certificate the context accepts for the URL's host name or IP
// address. A stop requested on `stop` ends the exchange at once, in whatever
// step it is; one requested before the call sends nothing.
platform::error::Result<PostAnswer> HttpsPost(const HttpsUrl& url, const PostRequest& request,
                                              boost::asio::ssl::context& context,
                                              const PostLimits& limits, std::stop_token stop = {});

}  // namespace orvane::services::pki
