// The audit logbook: stores every entry published on "logbook:event" in the
// logbook database (bucket "DB", nested bucket "SYSTEM"; key = the entry's
// local date-time in RFC 3339 with nanoseconds, value = the entry's JSON) and
// reads them back for the REST fetches.
//
// Entries are stored in publishing order on the subscriber's bus worker: one
// that arrives alone is committed alone at once, those that wait behind it
// are committed together (a bounded number per transaction). Fetches run
// concurrently in read transactions and see what was stored before they
// began. Entries are never changed or removed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "control/models/logbook_entry.h"
#include "control/models/timestamp.h"
#include "platform/bus/bus.h"
#include "platform/error/error.h"
#include "services/config/configuration.h"
#include "services/logbook/logbook_logger.h"

namespace orvane::services::logbook {

using control::models::LogbookEntry;
using control::models::Timestamp;
using platform::error::Error;
using platform::error::Result;

// A bound of a fetch: a point in time to whole seconds and the zone it was
// given in. Wider than Timestamp, whose nanoseconds end in 2262, so that the
// REST handler's open bounds (30 November of years -1 and 9998) fit.
struct FetchBound {
  FetchBound(std::chrono::sys_seconds time, std::chrono::seconds offset = {})
      : time(time), offset(offset) {}
  FetchBound(const Timestamp& t)  // NOLINT: implicit on purpose
      : time(std::chrono::floor<std::chrono::seconds>(t.instant)), offset(t.offset) {}
  std::chrono::sys_seconds time;
  std::chrono::seconds offset;
};

class LogbookReader;

class LogbookService {
 public:
  ~LogbookService();
  LogbookService(const LogbookService&) = delete;
  LogbookService& operator=(const LogbookService&) = delete;

  LogbookLogger NewLogger(SubjectIdentity identity) const;

  // The entries of the whole days from `from`'s date (in its own zone)
  // through `to`'s date, in key order.
  Result<std::vector<LogbookEntry>> FetchEntries(const FetchBound& from,
                                                 const FetchBound& to) const;
  Result<std::vector<LogbookEntry>> FetchAllEntries() const;
  // The same fetches, read a batch at a time.
  LogbookReader ReadEntries(const FetchBound& from, const FetchBound& to) const;
  LogbookReader ReadAllEntries() const;

  // Stores every entry published before (and while) it runs, then flushes
  // and closes the file; later entries are refused with an error line.
  void ShutDown();

  struct State;

 private:
  friend Result<std::shared_ptr<LogbookService>> NewLogbookService(
      const config::Configuration& configuration, std::shared_ptr<platform::bus::Bus> bus,
      std::stop_token stop);
  explicit LogbookService(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The entries of one fetch, read in key order a batch at a time, each batch
// in a read transaction of its own: a slow reader holds neither a
// transaction nor the whole list. The fetch ends at the last entry that was
// stored when its first batch was read.
class LogbookReader {
 public:
  // The next entries, about `bytes` of stored records (at least one entry
  // while any is left); none at the end.
  Result<std::vector<LogbookEntry>> Next(std::size_t bytes);

  struct Position {
    std::string key;                   // the first key to read, or the last key read
    bool read = false;                 // `key` was read already
    std::optional<std::string> upper;  // the last key of the fetch, when bounded
    bool fixed = false;                // `upper` holds the last stored key too
    bool done = false;
  };

 private:
  friend class LogbookService;
  LogbookReader(std::shared_ptr<const LogbookService::State> state, Position position);
  std::shared_ptr<const LogbookService::State> state_;
  Position position_;
};

// Opens (or creates, mode 0600) the database at `logbook.path`, waiting for
// the file's lock as long as another process holds it and no stop is
// requested, creates the buckets and subscribes to "logbook:event".
Result<std::shared_ptr<LogbookService>> NewLogbookService(
    const config::Configuration& configuration, std::shared_ptr<platform::bus::Bus> bus,
    std::stop_token stop = {});

}  // namespace orvane::services::logbook
