#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <mutex>

#include "platform/kvstore/file_walker.h"
#include "platform/kvstore/kvstore.h"
#include "platform/log/logger.h"
#include "services/logbook/logbook_service.h"
#include "support/log/capture.h"
#include "support/process/process.h"
#include "support/sync/gate.h"

namespace orvane::services::logbook {
namespace {

using namespace std::chrono_literals;
using control::models::ParseRfc3339;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Timestamp At(std::string_view text) { return ParseRfc3339(text).value(); }

LogbookEntry EntryAt(std::string_view time, std::string message) {
  LogbookEntry e;
  e.DateTime = At(time);
  e.EventType = EventConnectorStartup;
  e.Level = "I";
  e.Message = std::move(message);
  e.Outcome = "S";
  e.SubjectIdentity = SubjectConnector;
  return e;
}

std::vector<std::string> Messages(const Result<std::vector<LogbookEntry>>& entries) {
  EXPECT_TRUE(entries.ok()) << entries.error().Text();
  std::vector<std::string> out;
  if (entries) {
    for (const auto& e : *entries) out.push_back(e.Message.value_or(""));
  }
  return out;
}

class LogbookTest : public ::testing::Test {
 protected:
  void SetUp() override { config_.LogbookDbPath = dir_.File("logbooks.data"); }

  std::shared_ptr<LogbookService> Open() {
    auto service = NewLogbookService(config_, bus_);
    EXPECT_TRUE(service.ok()) << service.error().Text();
    return service ? *service : nullptr;
  }
  void Publish(const LogbookEntry& e) { bus_->Publish(kLogbookTopic, e); }

  // The raw pairs of DB/SYSTEM, read with the store itself.
  std::vector<std::pair<std::string, std::string>> RawPairs() {
    std::vector<std::pair<std::string, std::string>> out;
    auto db = platform::kvstore::Db::Open(config_.LogbookDbPath, {});
    EXPECT_TRUE(db.ok());
    (*db)->View([&](platform::kvstore::Tx& tx) {
      auto c = tx.GetBucket("DB")->GetBucket("SYSTEM")->NewCursor();
      for (auto e = c.First(); e; e = c.Next()) out.emplace_back(e->key, e->value);
      return platform::error::Error();
    });
    return out;
  }

  orvane::testsupport::TempDir dir_;
  config::Configuration config_;
  std::shared_ptr<platform::bus::Bus> bus_ = std::make_shared<platform::bus::Bus>();
  orvane::testsupport::log::LogCapture capture_;
};

TEST_F(LogbookTest, StoresKeysAndJsonAsPublished) {
  auto service = Open();
  EXPECT_THAT(capture_.Messages(), ElementsAre("DB Setup Done"));
  EXPECT_THAT(Messages(service->FetchAllEntries()), IsEmpty());
  Publish(EntryAt("2020-01-31T14:05:09.12345+01:00", "Connector started"));
  Publish(EntryAt("2020-01-31T14:05:10+01:00", "Saved profile p1"));
  service->ShutDown();
  EXPECT_THAT(RawPairs(),
              ElementsAre(std::pair<std::string, std::string>(
                              "2020-01-31T14:05:09.12345+01:00",
                              R"({"dateTime":"2020-01-31T14:05:09.123+01:00","eventType":2,)"
                              R"("level":"I","message":"Connector started","outcome":"S",)"
                              R"("subjectIdentity":1})"),
                          ::testing::Key("2020-01-31T14:05:10+01:00")));
  // Reopening keeps what was stored and reads it back as entries.
  service = Open();
  auto all = service->FetchAllEntries();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].DateTime, At("2020-01-31T14:05:09.123+01:00"));
  EXPECT_EQ((*all)[1].Message, "Saved profile p1");
}

TEST_F(LogbookTest, EntriesWithTheSameTimeAreAllKept) {
  auto service = Open();
  for (const char* m : {"first", "second", "third"}) {
    Publish(EntryAt("2021-06-01T10:00:00.5+02:00", m));
  }
  service->ShutDown();
  EXPECT_THAT(RawPairs(), ElementsAre(::testing::Key("2021-06-01T10:00:00.5+02:00"),
                                      ::testing::Key("2021-06-01T10:00:00.500000001+02:00"),
                                      ::testing::Key("2021-06-01T10:00:00.500000002+02:00")));
  service = Open();
  EXPECT_THAT(Messages(service->FetchAllEntries()), ElementsAre("first", "second", "third"));
}

// Ranges cover whole days by the date text of the keys, each bound's date
// taken in its own zone.
TEST_F(LogbookTest, FetchByDayRange) {
  auto service = Open();
  for (const char* t : {"2020-01-30T23:59:59.999+00:00", "2020-01-31T00:00:00Z",
                        "2020-01-31T23:59:59.999999999+05:00", "2020-02-01T00:30:00+02:00",
                        "2020-02-01T00:00:00.000000001Z", "2020-02-02T12:00:00+01:00"}) {
    Publish(EntryAt(t, t));
  }
  bus_->Drain();
  struct Case {
    const char* from;
    const char* to;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"2020-01-31T00:00:00Z",
       "2020-01-31T00:00:00Z",
       {"2020-01-31T00:00:00Z", "2020-01-31T23:59:59.999999999+05:00"}},
      // 00:30 local east of UTC is the 1st locally although the 31st in UTC.
      {"2020-02-01T00:00:00Z",
       "2020-02-01T00:00:00Z",
       {"2020-02-01T00:00:00.000000001Z", "2020-02-01T00:30:00+02:00"}},
      // from's own zone decides: 02:00 at +05:00 is the 31st (the 30th in UTC).
      {"2020-01-31T02:00:00+05:00",
       "2020-01-31T02:00:00+05:00",
       {"2020-01-31T00:00:00Z", "2020-01-31T23:59:59.999999999+05:00"}},
      // to across midnight: 23:00 at -02:00 is still the 1st there.
      {"2020-02-01T00:00:00Z",
       "2020-02-01T23:00:00-02:00",
       {"2020-02-01T00:00:00.000000001Z", "2020-02-01T00:30:00+02:00"}},
      {"2020-01-30T00:00:00Z",
       "2020-02-02T00:00:00Z",
       {"2020-01-30T23:59:59.999+00:00", "2020-01-31T00:00:00Z",
        "2020-01-31T23:59:59.999999999+05:00", "2020-02-01T00:00:00.000000001Z",
        "2020-02-01T00:30:00+02:00", "2020-02-02T12:00:00+01:00"}},
      {"2020-02-01T00:00:00Z", "2020-01-31T00:00:00Z", {}},
      {"2019-01-01T00:00:00Z", "2019-12-31T00:00:00Z", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Messages(service->FetchEntries(At(c.from), At(c.to))), c.want)
        << c.from << " .. " << c.to;
  }
  // The REST handler's open bounds, 30 November of years -1 and 9998 (UTC),
  // lie beyond what a nanosecond timestamp holds.
  using std::chrono::year;
  EXPECT_EQ(Messages(service->FetchEntries(FetchBound(std::chrono::sys_days{year{-1} / 11 / 30}),
                                           FetchBound(std::chrono::sys_days{year{9998} / 11 / 30})))
                .size(),
            6u);
  EXPECT_THAT(
      Messages(service->FetchEntries(FetchBound(std::chrono::sys_days{year{2020} / 2 / 2}),
                                     FetchBound(std::chrono::sys_days{year{9998} / 11 / 30}))),
      ElementsAre("2020-02-02T12:00:00+01:00"));
}

// Every entry of `reader`, a batch of about `bytes` at a time, and how many
// batches it took; a reader that does not end stops after 1,000.
std::pair<std::vector<std::string>, int> ReadInBatches(LogbookReader reader, std::size_t bytes) {
  std::vector<std::string> messages;
  int batches = 0;
  for (; batches < 1000; ++batches) {
    const auto more = Messages(reader.Next(bytes));
    if (more.empty()) break;
    messages.insert(messages.end(), more.begin(), more.end());
  }
  EXPECT_THAT(Messages(reader.Next(bytes)), IsEmpty()) << "after the end";
  return {messages, batches};
}

// A fetch read a batch at a time gives what one read gives, whatever the
// batch's size and wherever it ends: among entries of the same time (whose
// keys differ only by their last digits) too.
TEST_F(LogbookTest, ReadInBatchesGivesEveryEntryOnce) {
  auto service = Open();
  std::vector<std::string> times;
  for (int day = 1; day <= 3; ++day) {
    for (int minute = 0; minute < 6; ++minute) {
      times.push_back("2020-03-0" + std::to_string(day) + "T10:0" + std::to_string(minute) +
                      ":00Z");
    }
    for (int twin = 0; twin < 4; ++twin) times.push_back(times.back());
  }
  std::size_t record = 0;  // the size of a stored entry, about
  for (std::size_t i = 0; i < times.size(); ++i) {
    const LogbookEntry entry = EntryAt(times[i], std::to_string(i) + " " + times[i]);
    record = std::max(record, entry.MarshalBinary().size());
    Publish(entry);
  }
  bus_->Drain();
  const auto all = Messages(service->FetchAllEntries());
  ASSERT_EQ(all.size(), times.size());
  const FetchBound from = At("2020-03-02T00:00:00Z"), to = At("2020-03-02T00:00:00Z");
  const auto day = Messages(service->FetchEntries(from, to));
  ASSERT_EQ(day.size(), 10u);
  for (const std::size_t bytes : {std::size_t{1}, record, 3 * record + 1, 100 * record}) {
    const auto [whole, batches] = ReadInBatches(service->ReadAllEntries(), bytes);
    EXPECT_EQ(whole, all) << bytes;
    // At least one entry a batch; all of them when they fit.
    if (bytes == 1) {
      EXPECT_EQ(batches, static_cast<int>(all.size()));
    } else if (bytes >= 100 * record) {
      EXPECT_EQ(batches, 1);
    }
    EXPECT_EQ(ReadInBatches(service->ReadEntries(from, to), bytes).first, day) << bytes;
  }
}

// A fetch ends at the last entry that was stored when it began, so that a
// reader as slow as the logbook grows still comes to an end.
TEST_F(LogbookTest, ReadInBatchesEndsAtWhatWasStoredWhenItBegan) {
  auto service = Open();
  for (const char* t : {"2020-03-01T10:00:00Z", "2020-03-01T11:00:00Z"}) Publish(EntryAt(t, t));
  bus_->Drain();
  auto all = service->ReadAllEntries();
  auto day = service->ReadEntries(At("2020-03-01T00:00:00Z"), At("2020-03-01T00:00:00Z"));
  EXPECT_THAT(Messages(all.Next(1)), ElementsAre("2020-03-01T10:00:00Z"));
  EXPECT_THAT(Messages(day.Next(1)), ElementsAre("2020-03-01T10:00:00Z"));
  Publish(EntryAt("2020-03-01T12:00:00Z", "later"));
  bus_->Drain();
  EXPECT_THAT(ReadInBatches(std::move(all), 1).first, ElementsAre("2020-03-01T11:00:00Z"));
  EXPECT_THAT(ReadInBatches(std::move(day), 1).first, ElementsAre("2020-03-01T11:00:00Z"));
  EXPECT_THAT(Messages(service->FetchAllEntries()), ::testing::Contains("later"));
}

// Past P/4 in the inline form "SYSTEM" moves to pages of its own; the
// entries read the same before and after.
TEST_F(LogbookTest, SystemBucketLeavesInlineFormWhenItGrows) {
  auto service = Open();
  auto system_root = [&] {
    service->ShutDown();
    orvane::testing::FileWalker file(orvane::testsupport::ReadFile(config_.LogbookDbPath), 4096);
    const std::string top = file.Page(file.MetaField(32));
    const std::string db = file.Page(orvane::testing::LoadLe<std::uint64_t>(top, 34));
    // "SYSTEM" is the only element of DB's leaf: its value begins at 16+16+6.
    const std::uint64_t root = orvane::testing::LoadLe<std::uint64_t>(db, 38);
    service = Open();
    return root;
  };
  std::vector<std::string> want;
  auto add = [&](int n) {
    for (int i = 0; i < n; ++i) {
      want.push_back("Saved profile " + std::string(100, 'a' + static_cast<char>(want.size())));
      Publish(EntryAt("2022-03-0" + std::to_string(want.size()) + "T08:00:00+01:00", want.back()));
    }
  };
  add(3);
  EXPECT_EQ(system_root(), 0u);
  EXPECT_EQ(Messages(service->FetchAllEntries()), want);
  add(2);
  EXPECT_NE(system_root(), 0u);
  EXPECT_EQ(Messages(service->FetchAllEntries()), want);
}

// Passes every record on to `sink` but holds the first "Insert new logbook
// entry" until `release` opens: the logbook's worker then waits in its store
// step while the entries published meanwhile queue up behind it.
class HoldFirstInsert : public platform::log::Output {
 public:
  void Write(const platform::log::Record& record) override {
    if (record.message == "Insert new logbook entry" && !held_.exchange(true)) {
      entered.Open();
      release.Wait();
    }
    sink.Write(record);
  }
  orvane::testsupport::log::RecordSink sink;
  orvane::testsupport::Gate entered, release;

 private:
  std::atomic<bool> held_{false};
};

// The current meta's transaction id: how many commits the file has seen.
std::uint64_t Commits(const std::string& path) {
  return orvane::testing::FileWalker(orvane::testsupport::ReadFile(path), 4096).MetaField(64);
}

// Entries that wait while one is stored go into the file together, in one
// commit, as they would have one by one: in order, a taken time moved on by
// a nanosecond, an entry that cannot be encoded dropped with its line.
TEST_F(LogbookTest, EntriesPublishedWhileOneIsStoredGoInTogether) {
  auto service = Open();
  auto hold = std::make_shared<HoldFirstInsert>();
  platform::log::SetOutputs({hold});
  Publish(EntryAt("2024-05-01T10:00:00+02:00", "alone"));
  hold->entered.Wait();
  LogbookEntry undated = EntryAt("2024-05-01T10:00:01+02:00", "undated");
  undated.DateTime.reset();
  Publish(EntryAt("2024-05-01T10:00:02+02:00", "second"));
  Publish(undated);
  Publish(EntryAt("2024-05-01T10:00:02+02:00", "same time"));
  for (int i = 3; i < 9; ++i) {
    Publish(EntryAt("2024-05-01T10:00:0" + std::to_string(i) + "+02:00", "n" + std::to_string(i)));
  }
  const std::uint64_t before = Commits(config_.LogbookDbPath);
  hold->release.Open();
  service->ShutDown();
  // The first entry alone, then the eight that waited behind it.
  EXPECT_EQ(Commits(config_.LogbookDbPath), before + 2);
  std::vector<std::string> messages;
  for (const auto& r : hold->sink.Records()) messages.push_back(r.message);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Insert new logbook entry"), 9);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Could not marshal event to json"), 1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Could insert a event"), 0);

  orvane::testing::FileWalker file(orvane::testsupport::ReadFile(config_.LogbookDbPath), 4096);
  EXPECT_EQ(file.CheckPages(), "");
  std::vector<std::string> keys;
  for (const auto& [key, value] : file.Pairs({"DB", "SYSTEM"})) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("2024-05-01T10:00:00+02:00", "2024-05-01T10:00:02+02:00",
                                "2024-05-01T10:00:02.000000001+02:00", "2024-05-01T10:00:03+02:00",
                                "2024-05-01T10:00:04+02:00", "2024-05-01T10:00:05+02:00",
                                "2024-05-01T10:00:06+02:00", "2024-05-01T10:00:07+02:00",
                                "2024-05-01T10:00:08+02:00"));
  service = Open();
  EXPECT_THAT(Messages(service->FetchAllEntries()),
              ElementsAre("alone", "second", "same time", "n3", "n4", "n5", "n6", "n7", "n8"));
}

// While the file cannot grow past a limit, an entry too large for the room
// left is dropped with its error line; the entries that waited with it are
// stored as they would have been one by one.
TEST_F(LogbookTest, AnEntryThatCannotBeStoredCostsTheOthersWaitingWithItNothing) {
  auto service = Open();
  Publish(EntryAt("2024-06-01T09:00:00Z", "before"));
  bus_->Drain();
  const auto size = std::filesystem::file_size(config_.LogbookDbPath);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  // Room for two more doublings of the file, not for two megabytes.
  rlimit limit{4 * size, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto hold = std::make_shared<HoldFirstInsert>();
  platform::log::SetOutputs({hold});
  Publish(EntryAt("2024-06-01T09:00:01Z", "held"));
  hold->entered.Wait();
  Publish(EntryAt("2024-06-01T09:00:02Z", "small"));
  Publish(EntryAt("2024-06-01T09:00:03Z", std::string(2 << 20, 'x')));
  Publish(EntryAt("2024-06-01T09:00:04Z", "after"));
  hold->release.Open();
  bus_->Drain();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  service->ShutDown();
  std::vector<std::string> messages;
  for (const auto& r : hold->sink.Records()) {
    if (r.level == platform::log::Level::Error) messages.push_back(r.message);
  }
  EXPECT_THAT(messages, ElementsAre("Could insert a event"));
  service = Open();
  EXPECT_THAT(Messages(service->FetchAllEntries()),
              ElementsAre("before", "held", "small", "after"));
}

TEST_F(LogbookTest, ShutDownStoresWhatWasPublishedAndRefusesLaterEntries) {
  auto service = Open();
  // A subscriber that answers one entry with another while the stop runs.
  bus_->Subscribe<LogbookEntry>(kLogbookTopic, [this](const LogbookEntry& e) {
    if (e.Message == "trigger") Publish(EntryAt("2023-01-01T00:00:02Z", "follow-up"));
  });
  for (int i = 0; i < 50; ++i) Publish(EntryAt("2023-01-01T00:00:01Z", "burst"));
  Publish(EntryAt("2023-01-01T00:00:01Z", "trigger"));
  service->ShutDown();
  Publish(EntryAt("2023-01-01T00:00:03Z", "too late"));
  bus_->Drain();
  EXPECT_THAT(capture_.Messages(), ::testing::Contains("Could insert a event"));
  EXPECT_TRUE(service->FetchAllEntries().error().Is(platform::kvstore::ErrDatabaseNotOpen));

  service = Open();
  auto messages = Messages(service->FetchAllEntries());
  EXPECT_EQ(messages.size(), 52u);
  EXPECT_EQ(messages.back(), "follow-up");
}

TEST_F(LogbookTest, WritersFillTheEntry) {
  std::vector<LogbookEntry> seen;
  std::mutex mu;
  bus_->Subscribe<LogbookEntry>(kLogbookTopic, [&](const LogbookEntry& e) {
    std::lock_guard lock(mu);
    seen.push_back(e);
  });
  auto service = Open();
  LogbookLogger writer = service->NewLogger(SubjectProfileService);
  const auto before = std::chrono::system_clock::now();
  writer.Info(EventProfileActivated, true, "Activated profile %v value %v", "p1", false);
  writer.Warn(EventProfileSaved, false, "100%% of %v, %d", std::string("x"), 42);
  writer.Error(EventProfileSaved, false, "Error while writing the profile content %v", "p2");
  writer.Fatal(EventConnectionStart, true, "no argument %v");
  bus_->Drain();
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].Message, "Activated profile p1 value false");
  EXPECT_EQ(seen[0].Outcome, "S");
  EXPECT_EQ(seen[0].EventType, EventProfileActivated);
  EXPECT_EQ(seen[0].SubjectIdentity, SubjectProfileService);
  EXPECT_EQ(seen[0].RecordNumber, 0);
  EXPECT_GE(seen[0].DateTime->instant, before);
  EXPECT_EQ(seen[1].Message, "100% of x, 42");
  EXPECT_EQ(seen[1].Outcome, "F");
  EXPECT_EQ(seen[3].Message, "no argument %v");
  std::vector<std::string> levels;
  for (const auto& e : seen) levels.push_back(*e.Level);
  EXPECT_THAT(levels, ElementsAre("I", "W", "E", "F"));
}

TEST_F(LogbookTest, StartWaitsWhileAnotherHolderHasTheFile) {
  auto holder = platform::kvstore::Db::Open(config_.LogbookDbPath, {});
  ASSERT_TRUE(holder.ok());
  auto opening = std::async(std::launch::async, [&] { return NewLogbookService(config_, bus_); });
  EXPECT_EQ(opening.wait_for(200ms), std::future_status::timeout);
  ASSERT_FALSE((*holder)->Close());
  auto service = opening.get();
  ASSERT_TRUE(service.ok()) << service.error().Text();
  EXPECT_THAT(Messages((*service)->FetchAllEntries()), IsEmpty());
}

TEST_F(LogbookTest, OpenFailuresAreReported) {
  config_.LogbookDbPath = dir_.File("missing-dir/logbooks.data");
  auto missing = NewLogbookService(config_, bus_);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Text(), ::testing::StartsWith("could not open db, "));

  config_.LogbookDbPath = dir_.File("foreign.data");
  orvane::testsupport::WriteFile(config_.LogbookDbPath, std::string(10000, 'x'));
  auto foreign = NewLogbookService(config_, bus_);
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().Text(), "could not open db, invalid database");
  EXPECT_TRUE(foreign.error().Is(platform::kvstore::ErrInvalid));
}

}  // namespace
}  // namespace orvane::services::logbook
