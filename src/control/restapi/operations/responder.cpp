/*
 * Implements the out-of-line responders: a 401 with an optional challenge, the 501 of an
 * unregistered slot, the 500 error body, and ListSource, which turns batches of encoded entries
 * into bounded pieces of one JSON array.
 */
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
  // An empty challenge adds no WWW-Authenticate field at all.
  if (!WWWAuthenticate.empty()) {
    writer.Header().set(platform::http::beast_http::field::www_authenticate, WWWAuthenticate);
  }
  WriteWithoutBody(writer, 401);
}

// Each call fills one piece: "[" on the first call, then comma-separated entries until the piece
// reaches kPieceBytes, refilling pending_ whenever all its texts are taken. The final piece ends
// in "]\n" and comes with false; an empty list gives the single piece "[]\n".
boost::asio::awaitable<bool> ListSource::Next(std::string& piece) {
  piece.clear();
  if (!started_) {
    started_ = true;
    piece.push_back('[');
  }
  while (piece.size() < kPieceBytes) {
    if (taken_ == pending_.size()) {
      pending_.clear();
      taken_ = 0;
      // (No co_await inside a condition: GCC 12 miscompiles some.)
      bool more = false;
      if (entries_) more = co_await entries_->Next(pending_);
      if (!more) {
        entries_.reset();
        piece.append("]\n");
        co_return false;
      }
    }
    if (any_) piece.push_back(',');
    any_ = true;
    piece.append(pending_[taken_]);
    // Frees each entry's text as soon as it is copied.
    std::string().swap(pending_[taken_]);
    ++taken_;
  }
  co_return true;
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
