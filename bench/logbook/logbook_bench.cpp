// Run: cmake --build <build> --target bench_logbook && <build>/bench/logbook/bench_logbook
// Every figure is real (wall) time: the store works on the bus worker and in
// fdatasync, where the calling thread's CPU time sees nothing. To compare
// the inserts with LMDB on a busy machine, interleave and repeat them:
//   bench_logbook --benchmark_filter='OneCommitEach|PublishedTogether|CommitsOf'
//   --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "../support/pinned_main.h"
#include "control/models/timestamp.h"
#include "platform/bus/bus.h"
#include "platform/kvstore/kvstore.h"
#include "platform/log/logger.h"
#include "services/logbook/logbook_service.h"
#include "support/process/process.h"

namespace {

using namespace orvane;
using control::models::LogbookEntry;
using control::models::Timestamp;

constexpr int kEntries = 100000;
constexpr int kDays = 100;  // 1,000 entries a day

LogbookEntry EntryAt(Timestamp at, int n) {
  LogbookEntry e;
  e.DateTime = at;
  e.EventType = services::logbook::EventConnectionStart;
  e.Level = "I";
  e.Message = "Started a connection profile-" + std::to_string(n % 50);
  e.Outcome = "S";
  e.SubjectIdentity = services::logbook::SubjectConnectorService;
  return e;
}

Timestamp Start() {
  using namespace std::chrono;
  return Timestamp{sys_days{year{2024} / 1 / 1}, hours{1}};
}

// This process's I/O counters from /proc/self/io (every thread of it): read
// and write calls, the bytes handed to write calls, and the page cache those
// writes dirtied. The last is counted in whole folios: where the kernel keeps
// the file in large folios (ext4 since 6.16), changing one page of a clean
// 16 KiB folio counts 16 KiB, although only the changed blocks are written
// back. So "dirtied/entry" overstates what reaches the disk; for that, run on
// a file system of its own and name its device in ORVANE_BENCH_DEVICE, e.g.
//   truncate -s 512M /tmp/fs.img && mkfs.ext4 -q /tmp/fs.img && mkdir -p /tmp/fs
//   mount "$(losetup --find --show /tmp/fs.img)" /tmp/fs   (prints /dev/loop0)
//   ORVANE_BENCH_DEVICE=loop0 TMPDIR=/tmp/fs bench_logbook --benchmark_filter=OneCommitEach
// which adds the device's sectors written ("device/entry", bytes, with the
// file system's journal) and its cache flushes ("flushes/entry").
struct IoCounters {
  double reads = 0, writes = 0, written = 0, dirtied = 0;
  double device_written = -1, device_flushes = -1;  // -1: no device named
  static IoCounters Now() {
    IoCounters c;
    std::ifstream in("/proc/self/io");
    std::string name;
    double value = 0;
    while (in >> name >> value) {
      if (name == "syscr:") c.reads = value;
      if (name == "syscw:") c.writes = value;
      if (name == "wchar:") c.written = value;
      if (name == "write_bytes:") c.dirtied = value;
    }
    if (const char* device = std::getenv("ORVANE_BENCH_DEVICE")) {
      // Fields 7 and 16 of the block layer's statistics: sectors of 512 bytes
      // written, and flush requests completed.
      std::ifstream stat(std::string("/sys/block/") + device + "/stat");
      std::vector<double> fields;
      while (stat >> value) fields.push_back(value);
      if (fields.size() >= 16) {
        c.device_written = fields[6] * 512;
        c.device_flushes = fields[15];
      }
    }
    return c;
  }
};

// Reports the I/O since `start` per entry.
void CountIo(benchmark::State& state, const IoCounters& start, double entries) {
  const IoCounters end = IoCounters::Now();
  state.counters["reads/entry"] = (end.reads - start.reads) / entries;
  state.counters["writes/entry"] = (end.writes - start.writes) / entries;
  state.counters["bytes/entry"] = (end.written - start.written) / entries;
  state.counters["dirtied/entry"] = (end.dirtied - start.dirtied) / entries;
  if (start.device_written >= 0 && end.device_written >= 0) {
    state.counters["device/entry"] = (end.device_written - start.device_written) / entries;
    state.counters["flushes/entry"] = (end.device_flushes - start.device_flushes) / entries;
  }
}

// The insert benchmarks store this many entries, one commit (with its
// flushes) each, into an empty store: every store reaches the same tree
// depth, so the figures compare like with like.
constexpr int kInserts = 2000;

// The entry with the service's key and value for the n-th insert.
struct Record {
  std::string key, value;
};
Record RecordAt(Timestamp& at, int n) {
  at.instant += std::chrono::milliseconds(1);
  return {control::models::FormatNanos(at), EntryAt(at, n).MarshalBinary()};
}

// A logbook service on a fresh store in dir, fed through bus.
auto StartService(const testsupport::TempDir& dir, const std::shared_ptr<platform::bus::Bus>& bus) {
  services::config::Configuration config;
  config.LogbookDbPath = dir.File("logbooks.data").string();
  return services::logbook::NewLogbookService(config, bus).value();
}

// Publishes the n-th entry, a millisecond after the one before.
void PublishNext(platform::bus::Bus& bus, Timestamp& at, int n) {
  at.instant += std::chrono::milliseconds(1);
  bus.Publish(services::logbook::kLogbookTopic, EntryAt(at, n));
}

// Publishing entries that the service stores one write transaction (and two
// flushes) each; the time per iteration is the cost of one stored entry.
void BM_InsertOneCommitEach(benchmark::State& state) {
  const testsupport::TempDir dir;
  auto bus = std::make_shared<platform::bus::Bus>();
  auto service = StartService(dir, bus);
  Timestamp at = Start();
  int n = 0;
  const IoCounters start = IoCounters::Now();
  for (auto _ : state) {
    PublishNext(*bus, at, n++);
    bus->Drain();
  }
  CountIo(state, start, static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  service->ShutDown();
}
BENCHMARK(BM_InsertOneCommitEach)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kInserts)
    ->UseRealTime();

// The same entries published one after another, as writers do (they never
// wait for the store): the entries that queue up behind a commit are stored
// together, up to 64 per write transaction (with its two flushes).
void BM_InsertPublishedTogether(benchmark::State& state) {
  const testsupport::TempDir dir;
  auto bus = std::make_shared<platform::bus::Bus>();
  auto service = StartService(dir, bus);
  Timestamp at = Start();
  const IoCounters start = IoCounters::Now();
  for (auto _ : state) {
    for (int n = 0; n < kInserts; ++n) {
      PublishNext(*bus, at, n);
    }
    bus->Drain();
  }
  CountIo(state, start, static_cast<double>(state.iterations()) * kInserts);
  state.SetItemsProcessed(state.iterations() * kInserts);
  state.counters["s/entry"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kInserts,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  service->ShutDown();
}
BENCHMARK(BM_InsertPublishedTogether)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same commits straight on the store, without the bus: the store's own
// share of the service's insert.
void BM_StoreOneCommitEach(benchmark::State& state) {
  const testsupport::TempDir dir;
  auto db = platform::kvstore::Db::Open(dir.File("logbooks.data").string(), {.fill_percent = 1.0})
                .value();
  auto set_up = db->Update([](platform::kvstore::Tx& tx) {
    auto root = tx.CreateBucketIfNotExists("DB");
    return root ? (*root)->CreateBucketIfNotExists("SYSTEM").error() : root.error();
  });
  if (set_up) state.SkipWithError(set_up.Text().c_str());
  Timestamp at = Start();
  int n = 0;
  const IoCounters start = IoCounters::Now();
  for (auto _ : state) {
    const Record r = RecordAt(at, n++);
    auto e = db->Update([&](platform::kvstore::Tx& tx) {
      return tx.GetBucket("DB")->GetBucket("SYSTEM")->Insert(r.key, r.value);
    });
    if (e) state.SkipWithError(e.Text().c_str());
  }
  CountIo(state, start, static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreOneCommitEach)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kInserts)
    ->UseRealTime();

// LMDB doing the same commits: one named database for the entries (LMDB has
// no nested ones), a put that refuses an existing key, and a durable commit
// (its default: data flushed, then the meta page written synchronously).
class LmdbLogbook {
 public:
  explicit LmdbLogbook(const std::string& folder) {
    Check(mdb_env_create(&env_), "create");
    Check(mdb_env_set_maxdbs(env_, 2), "set_maxdbs");
    Check(mdb_env_set_mapsize(env_, std::size_t{1} << 30), "set_mapsize");
    Check(mdb_env_open(env_, folder.c_str(), 0, 0600), "open");
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn), "begin");
    Check(mdb_dbi_open(txn, "SYSTEM", MDB_CREATE, &dbi_), "dbi_open");
    Check(mdb_txn_commit(txn), "commit");
  }
  ~LmdbLogbook() { mdb_env_close(env_); }
  LmdbLogbook(const LmdbLogbook&) = delete;
  LmdbLogbook& operator=(const LmdbLogbook&) = delete;

  // Stores the records in one commit.
  void Insert(std::span<const Record> records) {
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn), "begin");
    for (const Record& r : records) {
      MDB_val key{r.key.size(), const_cast<char*>(r.key.data())};
      MDB_val value{r.value.size(), const_cast<char*>(r.value.data())};
      Check(mdb_put(txn, dbi_, &key, &value, MDB_NOOVERWRITE), "put");
    }
    Check(mdb_txn_commit(txn), "commit");
  }

 private:
  static void Check(int rc, const char* what) {
    if (rc == MDB_SUCCESS) return;
    std::fprintf(stderr, "lmdb %s: %s\n", what, mdb_strerror(rc));
    std::exit(1);
  }
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
};

void BM_LmdbOneCommitEach(benchmark::State& state) {
  const testsupport::TempDir dir;
  LmdbLogbook lmdb(dir.Path().string());
  Timestamp at = Start();
  int n = 0;
  const IoCounters start = IoCounters::Now();
  for (auto _ : state) {
    const Record r = RecordAt(at, n++);
    lmdb.Insert({&r, 1});
  }
  CountIo(state, start, static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LmdbOneCommitEach)->Unit(benchmark::kMicrosecond)->Iterations(kInserts)->UseRealTime();

// LMDB committing the entries in groups as large as the service's largest
// (entries that wait behind a commit), the counterpart of
// BM_InsertPublishedTogether.
void BM_LmdbCommitsOf64(benchmark::State& state) {
  constexpr int kGroup = 64;
  const testsupport::TempDir dir;
  LmdbLogbook lmdb(dir.Path().string());
  Timestamp at = Start();
  const IoCounters start = IoCounters::Now();
  for (auto _ : state) {
    std::vector<Record> group;
    for (int n = 0; n < kInserts; ++n) {
      group.push_back(RecordAt(at, n));
      if (group.size() == kGroup || n + 1 == kInserts) {
        lmdb.Insert(group);
        group.clear();
      }
    }
  }
  CountIo(state, start, static_cast<double>(state.iterations()) * kInserts);
  state.SetItemsProcessed(state.iterations() * kInserts);
  state.counters["s/entry"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kInserts,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LmdbCommitsOf64)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Writes a logbook of 100,000 entries over 100 days at `path`, in large
// transactions with the service's keys and values so that it stays quick.
void FillLogbook(const std::string& path) {
  auto db = platform::kvstore::Db::Open(path, {.fill_percent = 1.0}).value();
  const auto step = std::chrono::nanoseconds(std::chrono::hours(24)) * kDays / kEntries;
  Timestamp at = Start();
  for (int n = 0; n < kEntries;) {
    auto err = db->Update([&](platform::kvstore::Tx& tx) {
      auto system = (*tx.CreateBucketIfNotExists("DB"))->CreateBucketIfNotExists("SYSTEM");
      platform::error::Error e;
      for (int i = 0; i < 5000 && n < kEntries && !e; ++i, ++n, at.instant += step) {
        e = (*system)->Put(control::models::FormatNanos(at), EntryAt(at, n).MarshalBinary());
      }
      return e;
    });
    if (err) {
      std::fprintf(stderr, "cannot fill the logbook: %s\n", err.Text().c_str());
      std::exit(1);
    }
  }
}

// Stores one more entry in the full logbook's bucket, as the service does.
platform::error::Error StoreOne(platform::kvstore::Db& db, int n) {
  return db.Update([n](platform::kvstore::Tx& tx) {
    Timestamp at = Start();
    at.instant += std::chrono::hours(24) * (kDays + 1) + std::chrono::milliseconds(n);
    return tx.GetBucket("DB")->GetBucket("SYSTEM")->Put(control::models::FormatNanos(at),
                                                        EntryAt(at, n).MarshalBinary());
  });
}

// The first commit after opening checks the freelist against every page of
// the file's trees; BM_LaterCommit is the same commit without that check.
void BM_FirstCommitAfterOpen(benchmark::State& state) {
  const testsupport::TempDir dir;
  const std::string path = dir.File("logbooks.data").string();
  FillLogbook(path);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = platform::kvstore::Db::Open(path, {}).value();
    state.ResumeTiming();
    benchmark::DoNotOptimize(StoreOne(*db, n++));
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstCommitAfterOpen)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_LaterCommit(benchmark::State& state) {
  const testsupport::TempDir dir;
  const std::string path = dir.File("logbooks.data").string();
  FillLogbook(path);
  auto db = platform::kvstore::Db::Open(path, {}).value();
  int n = 0;
  (void)StoreOne(*db, n++);
  for (auto _ : state) benchmark::DoNotOptimize(StoreOne(*db, n++));
}
BENCHMARK(BM_LaterCommit)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The full logbook opened by the service, for the fetches.
class FullLogbook : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    if (service_) return;
    config_.LogbookDbPath = dir_.File("logbooks.data").string();
    FillLogbook(config_.LogbookDbPath);
    bus_ = std::make_shared<platform::bus::Bus>();
    service_ = services::logbook::NewLogbookService(config_, bus_).value();
  }
  void TearDown(const benchmark::State&) override {}

 protected:
  testsupport::TempDir dir_;
  services::config::Configuration config_;
  std::shared_ptr<platform::bus::Bus> bus_;
  std::shared_ptr<services::logbook::LogbookService> service_;
};

BENCHMARK_DEFINE_F(FullLogbook, FetchOneDay)(benchmark::State& state) {
  using namespace std::chrono;
  const Timestamp day{sys_days{year{2024} / 2 / 15}, seconds{0}};
  std::size_t got = 0;
  for (auto _ : state) {
    auto entries = service_->FetchEntries(day, day);
    got = entries ? entries->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  state.counters["entries"] = static_cast<double>(got);
}
BENCHMARK_REGISTER_F(FullLogbook, FetchOneDay)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_DEFINE_F(FullLogbook, FetchAll)(benchmark::State& state) {
  std::size_t got = 0;
  for (auto _ : state) {
    auto entries = service_->FetchAllEntries();
    got = entries ? entries->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  state.counters["entries"] = static_cast<double>(got);
}
BENCHMARK_REGISTER_F(FullLogbook, FetchAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keep the benchmark output free of the service's info lines.
const bool kSilenced = [] {
  platform::log::SetOutputs({});
  return true;
}();

}  // namespace

int main(int argc, char** argv) { return orvane::bench::PinnedMain(argc, argv); }
