#include "control/restapi/operations/responder.h"

namespace orvane::control::restapi::operations {

Producer JSONProducer() {
  return [](const models::Json& value) { return models::DumpJson(value); };
}

void WriteWithoutBody(ResponseWriter& writer, unsigned status) {
  writer.Header().erase(platform::http::beast_http::field::content_type);
  writer.WriteHeader(status);
}

void ChallengeResponder::WriteResponse(ResponseWriter& writer, const Producer&) {
  if (!WWWAuthenticate.empty()) {
    writer.Header().set(platform::http::beast_http::field::www_authenticate, WWWAuthenticate);
  }
  WriteWithoutBody(writer, 401);
}

bool ListSource::Next(std::string& piece) {
  // Entries are gathered into pieces of some kilobytes: one chunk per small
  // entry would double the bytes on the wire.
  constexpr std::size_t kPieceBytes = 16 * 1024;
  if (done_) return false;
  piece.clear();
  if (next_ == 0) piece.push_back('[');
  while (next_ < count_ && piece.size() < kPieceBytes) {
    if (next_ > 0) piece.push_back(',');
    piece.append(encode_(next_++));
  }
  if (next_ == count_) {
    piece.append("]\n");
    done_ = true;
  }
  return true;
}

void NotImplementedResponder::WriteResponse(ResponseWriter& writer, const Producer& producer) {
  writer.WriteHeader(501);
  writer.Write(producer(message_) + "\n");
}

models::ErrorMessage ServiceFailure(const platform::error::Error& error) {
  models::ErrorMessage body;
  body.Message = error.Text();
  return body;
}

}  // namespace orvane::control::restapi::operations
