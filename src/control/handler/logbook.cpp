#include "control/handler/logbook.h"

#include <algorithm>
#include <cctype>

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

class fetchLogbookEntry final : public RuntimeEntry<ops::FetchLogbookHandler> {
 public:
  using RuntimeEntry::RuntimeEntry;

  ops::ResponderPtr Handle(ops::FetchLogbookParams params) override {
    sys_seconds from = kOpenFrom;
    sys_seconds to = kOpenTo;
    if (params.From) {
      const auto day = ParseDay(*params.From);
      if (!day) return ops::Respond<ops::FetchLogbookBadRequest>();
      from = *day;
    }
    if (params.To) {
      const auto day = ParseDay(*params.To);
      if (!day) return ops::Respond<ops::FetchLogbookBadRequest>();
      to = *day;
    }
    const auto& logbook = *runtime_->LogbookService;
    auto entries =
        params.From || params.To ? logbook.FetchEntries(from, to) : logbook.FetchAllEntries();
    if (!entries) return ops::Respond<ops::FetchLogbookInternalServerError>();
    return ops::Respond<ops::FetchLogbookOK>(std::move(entries).value());
  }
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

std::shared_ptr<ops::FetchLogbookHandler> NewFetchLogbookHandler(RuntimePtr runtime) {
  return NewEntry<fetchLogbookEntry>(std::move(runtime));
}

}  // namespace orvane::control::handler
