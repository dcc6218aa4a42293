// Builds one answer: the runtime sets "Content-Type", a responder sets the
// status, its headers and its body, and Finish hands the result to the server.
// A body may be a text or a stream of pieces produced while the server writes,
// so that a long list is never held in memory as one text.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/http/types.h"

namespace orvane::control::restapi::operations {

using platform::http::BodySource;

class ResponseWriter {
 public:
  explicit ResponseWriter(const platform::http::Request& request);

  platform::http::beast_http::fields& Header() { return header_; }
  void WriteHeader(unsigned status) { status_ = status; }
  // Appends to a text body.
  void Write(std::string_view bytes) { body_.append(bytes); }
  // Replaces the body by a stream (sent chunked; HTTP/1.0 ends it by closing).
  void Stream(std::unique_ptr<BodySource> source) { source_ = std::move(source); }

  // The answer; 200 when no status was written. (The server sends a HEAD
  // request's answer without its body.)
  platform::http::Response Finish() &&;

 private:
  const platform::http::Request& request_;
  platform::http::beast_http::fields header_;
  unsigned status_ = 200;
  std::string body_;
  std::unique_ptr<BodySource> source_;
};

}  // namespace orvane::control::restapi::operations
