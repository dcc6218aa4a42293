/*
 * Turns the status, fields and body that a responder collected into the server's answer.
 */
#include "control/restapi/operations/response_writer.h"

#include <utility>

namespace orvane::control::restapi::operations {

namespace beast_http = platform::http::beast_http;

ResponseWriter::ResponseWriter(const platform::http::Request& request) : request_(request) {}

// Consumes the writer: a stream source, when set, wins over any text body, and the head takes the
// request's HTTP version.
platform::http::Response ResponseWriter::Finish() && {
  platform::http::Head head =
      platform::http::MakeHead(static_cast<beast_http::status>(status_), request_.version());
  for (const auto& field : header_) head.insert(field.name_string(), field.value());
  head.set(beast_http::field::connection, "close");  // every answer closes its connection
  if (source_) {
    return platform::http::StreamAnswer(std::move(head), std::move(source_), std::nullopt);
  }
  return platform::http::TextAnswer(std::move(head), std::move(body_));
}

}  // namespace orvane::control::restapi::operations
