// What a handler returns: a responder that writes its status, headers and
// body. Body-less responders remove "Content-Type"; record responders write
// their payload when they have one; list responders always write a list and
// stream it entry by entry.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/models/error_message.h"
#include "control/models/json_fields.h"
#include "control/restapi/operations/response_writer.h"

namespace orvane::control::restapi::operations {

// Encodes one JSON value (compact; no HTML escaping; invalid UTF-8 replaced).
// Answers put a line feed after the value.
using Producer = std::function<std::string(const models::Json&)>;
Producer JSONProducer();

class Responder {
 public:
  virtual ~Responder() = default;
  virtual void WriteResponse(ResponseWriter& writer, const Producer& producer) = 0;
};
using ResponderPtr = std::unique_ptr<Responder>;

// Makes a responder for a handler's answer: Respond<FetchCertificateOK>(profile).
template <class R, class... Args>
ResponderPtr Respond(Args&&... args) {
  return std::make_unique<R>(std::forward<Args>(args)...);
}

// Removes "Content-Type" and writes the status only.
void WriteWithoutBody(ResponseWriter& writer, unsigned status);

template <unsigned Status>
class EmptyResponder : public Responder {
 public:
  void WriteResponse(ResponseWriter& writer, const Producer&) override {
    WriteWithoutBody(writer, Status);
  }
};

template <unsigned Status, class Record>
class PayloadResponder : public Responder {
 public:
  PayloadResponder() = default;
  explicit PayloadResponder(Record payload) : Payload(std::move(payload)) {}

  std::optional<Record> Payload;

  PayloadResponder& WithPayload(Record payload) {
    Payload = std::move(payload);
    return *this;
  }
  void SetPayload(Record payload) { Payload = std::move(payload); }

  void WriteResponse(ResponseWriter& writer, const Producer& producer) override {
    writer.WriteHeader(Status);
    if (Payload) writer.Write(producer(Payload->ToJson()) + "\n");
  }
};

// A record answer whose body is the error record (a handler's 422 and 500).
template <unsigned Status>
using ErrorResponder = PayloadResponder<Status, models::ErrorMessage>;

// A 401 without body that may carry a challenge of its own.
class ChallengeResponder : public Responder {
 public:
  std::string WWWAuthenticate;

  ChallengeResponder& WithWWWAuthenticate(std::string value) {
    WWWAuthenticate = std::move(value);
    return *this;
  }
  void SetWWWAuthenticate(std::string value) { WWWAuthenticate = std::move(value); }

  void WriteResponse(ResponseWriter& writer, const Producer& producer) override;
};

// Streams "[" entry "," entry ... "]" and a line feed, encoding each entry
// only when the server asks for the next piece.
class ListSource : public BodySource {
 public:
  using Encode = std::function<std::string(std::size_t)>;
  ListSource(std::size_t count, Encode encode) : count_(count), encode_(std::move(encode)) {}
  bool Next(std::string& piece) override;

 private:
  std::size_t count_;
  Encode encode_;
  std::size_t next_ = 0;
  bool done_ = false;
};

template <class Entry>
class ListResponder : public Responder {
 public:
  ListResponder() = default;
  explicit ListResponder(std::vector<Entry> payload) : Payload(std::move(payload)) {}

  std::vector<Entry> Payload;

  ListResponder& WithPayload(std::vector<Entry> payload) {
    Payload = std::move(payload);
    return *this;
  }
  void SetPayload(std::vector<Entry> payload) { Payload = std::move(payload); }

  void WriteResponse(ResponseWriter& writer, const Producer& producer) override {
    writer.WriteHeader(200);
    auto entries = std::make_shared<std::vector<Entry>>(std::move(Payload));
    writer.Stream(std::make_shared<ListSource>(entries->size(), [entries, producer](std::size_t i) {
      return producer((*entries)[i].ToJson());
    }));
  }
};

// The answer of a handler slot that nothing was registered for: 501 with the
// JSON text "operation <name> has not yet been implemented".
class NotImplementedResponder : public Responder {
 public:
  explicit NotImplementedResponder(std::string message) : message_(std::move(message)) {}
  void WriteResponse(ResponseWriter& writer, const Producer& producer) override;

 private:
  std::string message_;
};

// The service failure body of a 500: only the error's text.
models::ErrorMessage ServiceFailure(const platform::error::Error& error);

}  // namespace orvane::control::restapi::operations
