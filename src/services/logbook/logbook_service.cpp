#include "services/logbook/logbook_service.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <shared_mutex>
#include <span>
#include <vector>

#include "platform/kvstore/kvstore.h"
#include "platform/log/logger.h"

namespace orvane::services::logbook {

namespace kv = platform::kvstore;
namespace log = platform::log;

namespace {

constexpr std::string_view kRootBucket = "DB";
constexpr std::string_view kSystemBucket = "SYSTEM";
// Keys arrive in ascending order (the clock's time), so a split page is left
// full and the new key starts the next page, which the following entries
// fill. A key that comes out of order (the clock set back) splits a full page
// in two, which costs room but nothing else.
constexpr double kFillPercent = 1.0;
// Entries published back to back are stored this many at most per write
// transaction: enough to share the flushes among many, few enough that a
// commit stays short for the fetches and the memory a transaction holds.
constexpr std::size_t kMaxGroup = 64;

// The date of `t` in its own zone as year-month-day.
std::string DayKey(const FetchBound& t, std::chrono::days plus = std::chrono::days{0}) {
  using namespace std::chrono;
  const auto local = floor<days>(t.time + t.offset) + plus;
  const year_month_day ymd{local};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// A time point for the log when the logger's clock can hold it, else the
// UTC date and time as text.
log::Value TimeValue(const FetchBound& t) {
  using namespace std::chrono;
  const auto limit = duration_cast<seconds>(log::Clock::duration::max()) - days{1};
  if (t.time.time_since_epoch() > -limit && t.time.time_since_epoch() < limit) {
    return log::Value(time_point_cast<log::Clock::duration>(t.time));
  }
  const auto day = floor<days>(t.time);
  const year_month_day ymd{day};
  const hh_mm_ss clock{t.time - day};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return log::Value(std::string(buf));
}

}  // namespace

struct LogbookService::State {
  std::shared_ptr<platform::bus::Bus> bus;
  log::Logger logger;
  mutable std::shared_mutex mutex;  // shared: every use of db; exclusive: closing it
  std::unique_ptr<kv::Db> db;
  platform::bus::SubscriptionId subscription = 0;
  std::atomic<std::uint64_t> handled{0};

  void Store(std::span<const LogbookEntry* const> entries);
  Result<std::vector<LogbookEntry>> Read(LogbookReader::Position& position,
                                         std::size_t bytes) const;
};

namespace {

// An entry on its way into the file, and what became of it.
struct Pending {
  Timestamp at;
  std::string json;
  Error err;
};

// Inserts the entries in one write transaction, committed when at least one
// of them went in. An entry that the bucket refuses is marked and the others
// go on; a fault of the transaction itself (a damaged page, a failed commit)
// is returned and leaves nothing stored.
Error StoreTogether(kv::Db& db, std::span<Pending> group) {
  auto tx = db.Begin(true);
  if (!tx) return tx.error();
  kv::Bucket* root = (*tx)->GetBucket(kRootBucket);
  kv::Bucket* system = root ? root->GetBucket(kSystemBucket) : nullptr;
  if (!system) return (*tx)->Err() ? (*tx)->Err() : kv::ErrBucketNotFound;
  bool any = false;
  for (Pending& p : group) {
    // An audit entry is never overwritten: an entry whose time is already
    // taken goes under the next free nanosecond.
    for (Timestamp at = p.at;; at.instant += std::chrono::nanoseconds(1)) {
      p.err = system->Insert(control::models::FormatNanos(at), p.json);
      if (!p.err.Is(kv::ErrKeyExists)) break;
    }
    if (p.err && (*tx)->Err()) return p.err;
    any = any || !p.err;
  }
  return any ? (*tx)->Commit() : (*tx)->Rollback();
}

}  // namespace

// Entries that were waiting together are stored in one transaction with one
// pair of flushes, in their order; each is as durable once that commit
// returns as if it had been committed alone. When the group cannot be
// committed, each of its entries is tried alone, so that one entry's fault
// costs no other entry its place.
void LogbookService::State::Store(std::span<const LogbookEntry* const> entries) {
  handled.fetch_add(entries.size());
  std::vector<Pending> group;
  group.reserve(entries.size());
  for (const LogbookEntry* entry : entries) {
    if (!entry->DateTime) {
      logger.Error("Could not marshal event to json",
                   {{"err", Error::New("the entry has no dateTime")}});
      continue;
    }
    Pending& p = group.emplace_back(Pending{*entry->DateTime, entry->MarshalBinary(), {}});
    logger.Debug("Insert new logbook entry", {{"enry", p.json}});
  }
  if (group.empty()) return;
  std::shared_lock lock(mutex);
  Error err = db ? StoreTogether(*db, group) : kv::ErrDatabaseNotOpen;
  if (err && (group.size() == 1 || !db)) {
    for (Pending& p : group) p.err = err;
  } else if (err) {
    for (Pending& p : group) {
      p.err = {};
      if (Error alone = StoreTogether(*db, {&p, 1})) p.err = alone;
    }
  }
  for (const Pending& p : group) {
    if (p.err) logger.Error("Could insert a event", {{"err", p.err}});
  }
}

Result<std::vector<LogbookEntry>> LogbookService::State::Read(LogbookReader::Position& at,
                                                              std::size_t bytes) const {
  std::vector<LogbookEntry> entries;
  if (at.done) return entries;
  std::shared_lock lock(mutex);
  if (!db) return kv::ErrDatabaseNotOpen;
  Error err = db->View([&](kv::Tx& tx) -> Error {
    kv::Bucket* root = tx.GetBucket(kRootBucket);
    kv::Bucket* system = root ? root->GetBucket(kSystemBucket) : nullptr;
    if (!system) return tx.Err() ? tx.Err() : kv::ErrBucketNotFound;
    kv::Cursor c = system->NewCursor();
    if (!at.fixed) {
      at.fixed = true;
      const auto last = c.Last();
      if (!last) {
        at.done = true;
        return Error();
      }
      if (!at.upper || last->key < *at.upper) at.upper = last->key;
    }
    auto e = at.key.empty() && !at.read ? c.First() : c.Seek(at.key);
    if (e && at.read && e->key == at.key) e = c.Next();
    std::size_t taken = 0;
    for (; e && e->key <= *at.upper && (taken < bytes || entries.empty()); e = c.Next()) {
      at.key = e->key;
      at.read = true;
      taken += e->value.size();
      auto parsed = LogbookEntry::UnmarshalBinary(e->value);
      if (!parsed) {
        // One damaged record must not hide the rest of the audit trail.
        logger.Error("Could not read a logbook entry", {{"key", e->key}, {"err", parsed.error()}});
        continue;
      }
      entries.push_back(std::move(*parsed));
    }
    if (!e || e->key > *at.upper) at.done = true;
    return Error();
  });
  if (err) return err;
  return entries;
}

LogbookReader::LogbookReader(std::shared_ptr<const LogbookService::State> state, Position position)
    : state_(std::move(state)), position_(std::move(position)) {}

Result<std::vector<LogbookEntry>> LogbookReader::Next(std::size_t bytes) {
  return state_->Read(position_, bytes);
}

LogbookService::LogbookService(std::shared_ptr<State> state) : state_(std::move(state)) {}

LogbookService::~LogbookService() {
  ShutDown();
  state_->bus->Unsubscribe(state_->subscription);
}

LogbookLogger LogbookService::NewLogger(SubjectIdentity identity) const {
  return LogbookLogger(identity, state_->bus);
}

namespace {

// Every entry of `reader` in one read transaction.
Result<std::vector<LogbookEntry>> ReadAll(LogbookReader reader) {
  return reader.Next(std::numeric_limits<std::size_t>::max());
}

}  // namespace

LogbookReader LogbookService::ReadEntries(const FetchBound& from, const FetchBound& to) const {
  state_->logger.Debug("Fetch logbook entries", {{"from", TimeValue(from)}, {"to", TimeValue(to)}});
  LogbookReader::Position position;
  position.key = DayKey(from);
  position.upper = DayKey(to, std::chrono::days{1});
  state_->logger.Debug("fetch entries", {{"from", position.key}, {"to", *position.upper}});
  return LogbookReader(state_, std::move(position));
}

LogbookReader LogbookService::ReadAllEntries() const { return LogbookReader(state_, {}); }

Result<std::vector<LogbookEntry>> LogbookService::FetchEntries(const FetchBound& from,
                                                               const FetchBound& to) const {
  return ReadAll(ReadEntries(from, to));
}

Result<std::vector<LogbookEntry>> LogbookService::FetchAllEntries() const {
  return ReadAll(ReadAllEntries());
}

void LogbookService::ShutDown() {
  // Entries published while the stop runs (a handler reacting to another
  // entry, say) are stored too: drain until a round delivers nothing new,
  // for a few rounds at most so that a steady writer cannot hold up the stop.
  constexpr int kMaxDrainRounds = 8;
  for (int round = 0; round < kMaxDrainRounds; ++round) {
    const std::uint64_t seen = state_->handled.load();
    state_->bus->Drain();
    if (state_->handled.load() == seen) break;
  }
  std::unique_lock lock(state_->mutex);
  if (!state_->db) return;
  (void)state_->db->Sync();
  (void)state_->db->Close();
  state_->db.reset();
}

Result<std::shared_ptr<LogbookService>> NewLogbookService(
    const config::Configuration& configuration, std::shared_ptr<platform::bus::Bus> bus,
    std::stop_token stop) {
  auto opened = kv::Db::Open(configuration.LogbookDbPath,
                             {.stop = std::move(stop), .fill_percent = kFillPercent});
  if (!opened) return Error::Wrap("could not open db, " + opened.error().Text(), opened.error());
  std::unique_ptr<kv::Db> db = std::move(*opened);
  Error err = db->Update([](kv::Tx& tx) -> Error {
    auto root = tx.CreateBucketIfNotExists(kRootBucket);
    if (!root) {
      return Error::Wrap("could not create root bucket: " + root.error().Text(), root.error());
    }
    auto system = (*root)->CreateBucketIfNotExists(kSystemBucket);
    if (!system) {
      return Error::Wrap("could not create SYSTEM bucket: " + system.error().Text(),
                         system.error());
    }
    return Error();
  });
  if (err) return Error::Wrap("could not set up buckets, " + err.Text(), err);

  auto state = std::make_shared<LogbookService::State>();
  state->logger = log::Root().With({{"ctx", "logbookService"}});
  state->logger.Info("DB Setup Done");
  state->bus = std::move(bus);
  state->db = std::move(db);
  state->subscription = state->bus->SubscribeBatches<LogbookEntry>(
      kLogbookTopic, kMaxGroup,
      [state = std::weak_ptr(state)](std::span<const LogbookEntry* const> entries) {
        if (auto s = state.lock()) s->Store(entries);
      });
  return std::shared_ptr<LogbookService>(new LogbookService(std::move(state)));
}

}  // namespace orvane::services::logbook
