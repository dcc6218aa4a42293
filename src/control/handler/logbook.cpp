#include "control/handler/logbook.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace orvane::control::handler {

namespace ops = restapi::operations;
using namespace std::chrono;

namespace {

// Year 0, month 0, day 0 and year 9999, month 0, day 0, normalised the usual
// way (month 0 is December of the year before, day 0 the month's last day
// before it): 30 November of the years -1 and 9998.
const sys_seconds kOpenFrom{sys_days(year(-1) / November / 30)};
const sys_seconds kOpenTo{sys_days(year(9998) / November / 30)};

bool Digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The entries of a fetch after its first batch, read on the lane.
class LogbookBatches final : public ops::EntryBatches<models::LogbookEntry> {
 public:
  LogbookBatches(services::logbook::LogbookReader reader, std::vector<models::LogbookEntry> first,
                 platform::lane::Lane& lane)
      : reader_(std::move(reader)), first_(std::move(first)), lane_(lane) {}

  boost::asio::awaitable<bool> Next(std::vector<models::LogbookEntry>& out) override {
    if (!first_.empty()) {
      out = std::move(first_);
      first_.clear();
      co_return true;
    }
    auto read = co_await lane_.Run([&] { return reader_.Next(kBatchBytes); });
    // The answer has begun: a failure can only end it early.
    if (!read) throw std::runtime_error("reading the logbook: " + read.error().Text());
    out = std::move(*read);
    co_return !out.empty();
  }

 private:
  services::logbook::LogbookReader reader_;
  std::vector<models::LogbookEntry> first_;
  platform::lane::Lane& lane_;
};

class fetchLogbookEntry final : public RuntimeEntry<ops::FetchLogbookHandler> {
 public:
  fetchLogbookEntry(RuntimePtr runtime, platform::lane::Lane& reads)
      : RuntimeEntry(std::move(runtime)), reads_(reads) {}

  ops::ResponderPtr Handle(ops::FetchLogbookParams params) override {
    auto reader = Reader(params);
    if (!reader) return ops::Respond<ops::FetchLogbookBadRequest>();
    return Answer(*std::move(reader));
  }

  // The first batch is read before the answer begins, so that a failure
  // still answers 500.
  boost::asio::awaitable<ops::ResponderPtr> HandleAsync(ops::FetchLogbookParams params) override {
    auto reader = Reader(params);
    if (!reader) co_return ops::Respond<ops::FetchLogbookBadRequest>();
    co_return co_await reads_.Run([&] { return Answer(*std::move(reader)); });
  }

 private:
  // The reader of the fetch, or nothing for a bound that is no date.
  std::optional<services::logbook::LogbookReader> Reader(const ops::FetchLogbookParams& params) {
    sys_seconds from = kOpenFrom;
    sys_seconds to = kOpenTo;
    if (params.From) {
      const auto day = ParseDay(*params.From);
      if (!day) return std::nullopt;
      from = *day;
    }
    if (params.To) {
      const auto day = ParseDay(*params.To);
      if (!day) return std::nullopt;
      to = *day;
    }
    const auto& logbook = *runtime_->LogbookService;
    return params.From || params.To ? logbook.ReadEntries(from, to) : logbook.ReadAllEntries();
  }

  ops::ResponderPtr Answer(services::logbook::LogbookReader reader) {
    auto first = reader.Next(kBatchBytes);
    if (!first) return ops::Respond<ops::FetchLogbookInternalServerError>();
    if (first->empty()) return ops::Respond<ops::FetchLogbookOK>();
    return ops::Respond<ops::FetchLogbookOK>(
        std::make_unique<LogbookBatches>(std::move(reader), std::move(*first), reads_));
  }

  platform::lane::Lane& reads_;
};

}  // namespace

std::optional<sys_seconds> ParseDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!Digits(y) || !Digits(m) || !Digits(d)) return std::nullopt;
  const year_month_day date{year(std::stoi(std::string(y))),
                            month(static_cast<unsigned>(std::stoi(std::string(m)))),
                            day(static_cast<unsigned>(std::stoi(std::string(d))))};
  if (!date.ok()) return std::nullopt;
  return sys_seconds(sys_days(date));
}

std::shared_ptr<ops::FetchLogbookHandler> NewFetchLogbookHandler(RuntimePtr runtime,
                                                                 platform::lane::Lane& reads) {
  return std::make_shared<fetchLogbookEntry>(std::move(runtime), reads);
}

}  // namespace orvane::control::handler
