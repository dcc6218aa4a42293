// What a handler returns: a responder that writes its status, headers and
// body. Body-less responders remove "Content-Type"; record responders write
// their payload when they have one; list responders always write a list and
// stream it entry by entry.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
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

// The JSON texts of a list's entries, produced while the answer is written.
class EncodedEntries {
 public:
  virtual ~EncodedEntries() = default;
  // Appends the texts of the next entries to `out`; false when none was left.
  virtual boost::asio::awaitable<bool> Next(std::vector<std::string>& out) = 0;
};

// Streams "[" entry "," entry ... "]" and a line feed in pieces of some
// kilobytes, asking for entries only when the server asks for the next piece.
class ListSource : public BodySource {
 public:
  // One piece holds entries up to this size (and the entry that crosses it).
  static constexpr std::size_t kPieceBytes = 16 * 1024;
  explicit ListSource(std::unique_ptr<EncodedEntries> entries) : entries_(std::move(entries)) {}
  boost::asio::awaitable<bool> Next(std::string& piece) override;

 private:
  std::unique_ptr<EncodedEntries> entries_;
  std::vector<std::string> pending_;
  std::size_t taken_ = 0;  // of pending_
  bool started_ = false;
  bool any_ = false;  // an entry was written
};

// The entries of a list answer, a batch at a time.
template <class Entry>
class EntryBatches {
 public:
  virtual ~EntryBatches() = default;
  // Appends the next entries to `out`; false when none was left.
  virtual boost::asio::awaitable<bool> Next(std::vector<Entry>& out) = 0;
};

// The entries of a list held in memory.
template <class Entry>
class HeldEntries final : public EntryBatches<Entry> {
 public:
  explicit HeldEntries(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  boost::asio::awaitable<bool> Next(std::vector<Entry>& out) override {
    constexpr std::size_t kBatch = 64;
    const std::size_t end = std::min(next_ + kBatch, entries_.size());
    for (; next_ < end; ++next_) out.push_back(std::move(entries_[next_]));
    co_return !out.empty();
  }

 private:
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
};

// Batches of entries as their JSON texts.
template <class Entry>
class EncodedBatches final : public EncodedEntries {
 public:
  EncodedBatches(std::unique_ptr<EntryBatches<Entry>> batches, Producer producer)
      : batches_(std::move(batches)), producer_(std::move(producer)) {}
  boost::asio::awaitable<bool> Next(std::vector<std::string>& out) override {
    std::vector<Entry> batch;
    const bool more = co_await batches_->Next(batch);
    if (!more) co_return false;
    for (const Entry& entry : batch) out.push_back(producer_(entry.ToJson()));
    co_return true;
  }

 private:
  std::unique_ptr<EntryBatches<Entry>> batches_;
  Producer producer_;
};

template <class Entry>
class ListResponder : public Responder {
 public:
  ListResponder() = default;
  explicit ListResponder(std::vector<Entry> payload) : Payload(std::move(payload)) {}
  // A list read while it is written (a long one that is never held whole).
  explicit ListResponder(std::unique_ptr<EntryBatches<Entry>> batches)
      : batches_(std::move(batches)) {}

  std::vector<Entry> Payload;

  ListResponder& WithPayload(std::vector<Entry> payload) {
    Payload = std::move(payload);
    return *this;
  }
  void SetPayload(std::vector<Entry> payload) { Payload = std::move(payload); }

  void WriteResponse(ResponseWriter& writer, const Producer& producer) override {
    writer.WriteHeader(200);
    if (!batches_) batches_ = std::make_unique<HeldEntries<Entry>>(std::move(Payload));
    writer.Stream(std::make_unique<ListSource>(
        std::make_unique<EncodedBatches<Entry>>(std::move(batches_), producer)));
  }

 private:
  std::unique_ptr<EntryBatches<Entry>> batches_;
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
