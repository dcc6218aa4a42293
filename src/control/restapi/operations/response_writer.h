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

// The pieces of a streamed body, produced on demand.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Sets `piece` to the next bytes; false when the body is complete.
  virtual bool Next(std::string& piece) = 0;
};

class ResponseWriter {
 public:
  explicit ResponseWriter(const platform::http::Request& request);

  platform::http::beast_http::fields& Header() { return header_; }
  void WriteHeader(unsigned status) { status_ = status; }
  // Appends to a text body.
  void Write(std::string_view bytes) { body_.append(bytes); }
  // Replaces the body by a stream (sent chunked; HTTP/1.0 ends it by closing).
  void Stream(std::shared_ptr<BodySource> source) { source_ = std::move(source); }

  // The answer; 200 when no status was written. A HEAD request gets the
  // headers only. Every answer closes its connection.
  platform::http::Response Finish() &&;

 private:
  const platform::http::Request& request_;
  platform::http::beast_http::fields header_;
  unsigned status_ = 200;
  std::string body_;
  std::shared_ptr<BodySource> source_;
};

}  // namespace orvane::control::restapi::operations
