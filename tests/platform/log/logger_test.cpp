/*
 * Drives the logger through its process-wide outputs. Records made by Root() or by loggers derived
 * with With go to whatever SetOutputs last installed, and LevelFilter outputs decide which levels
 * they take. Lazy pair values are computed only when some output takes the record.
 * InitializeLogging is checked end to end with standard output sent to a file. Two threaded tests
 * check that rotation and output swaps neither lose nor mix lines, and the fixture clears the
 * outputs after each test.
 */
#include "platform/log/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/log/output.h"
#include "platform/log/setup.h"
#include "support/log/capture.h"
#include "support/process/process.h"

namespace orvane::platform::log {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::log::RecordSink;
using testsupport::log::Text;

std::vector<std::string> Keys(const Record& record) {
  std::vector<std::string> keys;
  for (const Pair& pair : record.pairs) keys.push_back(pair.key);
  return keys;
}

// Sends standard output to a file while it lives.
class StdoutToFile {
 public:
  // Flushing first keeps earlier buffered output out of the file, and the saved duplicate of
  // descriptor 1 lets the destructor restore it. Closing the FILE after dup2 still leaves
  // descriptor 1 open on the file.
  explicit StdoutToFile(const fs::path& path) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    std::FILE* file = std::fopen(path.c_str(), "w");
    ::dup2(::fileno(file), STDOUT_FILENO);
    std::fclose(file);
  }
  // Flushes so that everything printed while redirected lands in the file before descriptor 1
  // points back.
  ~StdoutToFile() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

class LoggerTest : public ::testing::Test {
 protected:
  // Resetting to no outputs keeps one test's sinks from receiving the next test's records.
  void TearDown() override { SetOutputs({}); }
};

TEST_F(LoggerTest, DerivedLoggersPutTheirPairsFirstAndUseTheCurrentOutputs) {
  // Pairs of earlier With calls come first, then later ones, then the call's own pairs, as the key
  // order ctx, conn, port, b shows.
  Logger derived = Root().With({{"ctx", "connector"}}).With({{"conn", "p1"}});
  auto capture = std::make_shared<RecordSink>();
  SetOutputs({capture});  // after deriving: the derived logger still follows
  auto before = Clock::now();
  derived.Warn("Started a connection", {{"port", 7000}, {"b", true}});
  Root().Info("plain");

  std::vector<Record> records = capture->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].message, "Started a connection");
  EXPECT_THAT(Keys(records[0]), ::testing::ElementsAre("ctx", "conn", "port", "b"));
  // The record's time is taken during the call, between before and now.
  EXPECT_GE(records[0].time, before);
  EXPECT_LE(records[0].time, Clock::now());
  EXPECT_TRUE(records[1].pairs.empty());
}

TEST_F(LoggerTest, LazyValuesAreComputedOnceAndOnlyForRecordsThatPass) {
  std::atomic<int> computed{0};
  Lazy lazy = [&]() -> Value {
    ++computed;
    return std::string("value");
  };
  auto info_a = std::make_shared<RecordSink>();
  auto info_b = std::make_shared<RecordSink>();
  // Both filters take Info, yet a record taken by both must compute the lazy value once, not once
  // per output.
  SetOutputs({std::make_shared<LevelFilter>(Level::Info, info_a),
              std::make_shared<LevelFilter>(Level::Info, info_b)});

  Root().Debug("Config", {{"cfg", lazy}});
  EXPECT_EQ(computed, 0) << "a filtered record computed its lazy value";
  EXPECT_TRUE(info_a->Records().empty());

  Root().Info("Config", {{"cfg", lazy}});
  EXPECT_EQ(computed, 1);
  for (const auto& capture : {info_a, info_b}) {
    ASSERT_EQ(capture->Records().size(), 1u);
    EXPECT_EQ(Text(capture->Records()[0].pairs[0].value), "value");
  }

  // A logger's own lazy pair is computed afresh for every record.
  Logger with_lazy = Root().With({{"cfg", lazy}});
  with_lazy.Info("one");
  with_lazy.Info("two");
  EXPECT_EQ(computed, 3);

  // Only the debug output takes it: still computed, once.
  std::size_t info_records = info_a->Records().size();
  auto debug = std::make_shared<RecordSink>();
  // Now only the debug output takes a Debug record. The info sink's count stays the same, and the
  // counter goes from 3 to 4.
  SetOutputs({std::make_shared<LevelFilter>(Level::Info, info_a),
              std::make_shared<LevelFilter>(Level::Debug, debug)});
  Root().Debug("Config", {{"cfg", lazy}});
  EXPECT_EQ(computed, 4);
  EXPECT_EQ(info_a->Records().size(), info_records);
  EXPECT_EQ(debug->Records().size(), 1u);
}

// Enabled is what callers on hot paths ask before they make a record's
// pairs; it must follow the current outputs exactly, or debug lines would be
// lost (or made for nobody).
TEST_F(LoggerTest, EnabledNamesTheLevelsThatSomeCurrentOutputTakes) {
  auto sink = std::make_shared<RecordSink>();
  auto filter = [&sink](Level level) { return std::make_shared<LevelFilter>(level, sink); };
  struct Case {
    const char* outputs;
    Outputs set;
    std::optional<Level> mostDetailed;  // none: no level at all
  };
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"warn", {filter(Level::Warn)}, Level::Warn},
      {"info and warn", {filter(Level::Warn), filter(Level::Info)}, Level::Info},
      {"unfiltered", {sink}, Level::Debug},
      {"debug beside crit", {filter(Level::Crit), filter(Level::Debug)}, Level::Debug},
  };
  for (const Case& c : cases) {
    SetOutputs(c.set);
    for (Level level : {Level::Crit, Level::Error, Level::Warn, Level::Info, Level::Debug}) {
      // The numbering runs from Crit to Debug, so a level is enabled when it is no more detailed
      // than the most detailed level some output takes. With no outputs nothing is enabled, and an
      // unfiltered sink takes every level.
      bool expected =
          c.mostDetailed && static_cast<int>(level) <= static_cast<int>(*c.mostDetailed);
      EXPECT_EQ(Logger::Enabled(level), expected)
          << c.outputs << ", level " << static_cast<int>(level);
    }
  }
  // What Enabled denies is not written either, and what it grants is.
  SetOutputs({filter(Level::Info)});
  std::size_t before = sink->Records().size();
  Root().Debug("not taken");
  Root().Info("taken");
  EXPECT_EQ(sink->Records().size(), before + 1);
}

TEST_F(LoggerTest, FailingLazyValueBecomesNilInsteadOfThrowing) {
  auto capture = std::make_shared<RecordSink>();
  SetOutputs({capture});
  // The record is still written with the pair present, its value holding std::monostate, the nil
  // case.
  Root().Info("m", {{"v", Lazy([]() -> Value { throw std::runtime_error("no"); })}});
  ASSERT_EQ(capture->Records().size(), 1u);
  EXPECT_TRUE(
      std::holds_alternative<std::monostate>(capture->Records()[0].pairs[0].value.variant()));
}

TEST_F(LoggerTest, InitializeLoggingFiltersBothOutputsAndDropsOnlyTheFileWriteThatIsTooLong) {
  TempDir dir;
  fs::path log = dir.Path() / "trace" / "orvane.log";
  fs::path console = dir.Path() / "console.txt";
  {
    // The scope ends the redirect before the console file is read, so its content is flushed and
    // complete.
    StdoutToFile redirect(console);
    InitializeLogging(Level::Info, log.string(), 1, 4);
    Root().Info("Load configuration", {{"port", 5}});
    Root().Debug("hidden");
    // This value alone is 1048576 bytes, so its file line is longer still. The checks below expect
    // the file to drop it while the console still shows it.
    Root().Warn("huge", {{"data", std::string(1048576, 'x')}});
  }
  std::string file = ReadFile(log);
  // regex_match spans the whole file, so the file must hold exactly the one info line, with no
  // debug line and no huge line.
  EXPECT_TRUE(
      std::regex_match(file, std::regex(R"(t=\S+ lvl=info msg="Load configuration" port=5\n)")))
      << file;
  std::string screen = ReadFile(console);
  EXPECT_NE(screen.find("\x1b[32mINFO\x1b[0m["), std::string::npos) << screen;
  EXPECT_NE(screen.find("] Load configuration "), std::string::npos);
  EXPECT_NE(screen.find("] huge "), std::string::npos) << "the console lost the long record";
  EXPECT_EQ(screen.find("hidden"), std::string::npos);
}

TEST_F(LoggerTest, ConcurrentWritersNeverInterleaveLines) {
  TempDir dir;
  // A small file, so that rotations happen while the threads write.
  auto file = std::make_shared<RotatingFile>((dir.Path() / "app.log").string(), 4096, 10000);
  SetOutputs({NewFileOutput(file)});
  constexpr int kThreads = 8;
  constexpr int kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      Logger log = Root().With({{"thread", t}});
      for (int i = 0; i < kLines; ++i) {
        // Pad lengths from 40 to 118 vary line sizes, so rotations fall at differing points.
        log.Info("line", {{"seq", i}, {"pad", std::string(40 + (i % 7) * 13, 'p')}});
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const std::regex kLine(R"(t=\S+ lvl=info msg=line thread=(\d+) seq=(\d+) pad=p+)");
  std::set<std::pair<int, int>> seen;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    std::istringstream lines(ReadFile(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      // Each line must match whole; a line split or mixed with another thread's text fails here.
      ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
      seen.emplace(std::stoi(match[1]), std::stoi(match[2]));
    }
  }
  // The set drops duplicates, so reaching 8 × 250 = 2000 pairs means every thread wrote every
  // line.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(LoggerTest, RecordsMadeWhileOutputsChangeReachOldOrNew) {
  std::vector<std::shared_ptr<RecordSink>> captures;
  for (int i = 0; i < 50; ++i) captures.push_back(std::make_shared<RecordSink>());
  SetOutputs({captures[0]});
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (std::size_t i = 1; i < captures.size(); ++i) {
      SetOutputs({captures[i]});
      std::this_thread::yield();
    }
    done = true;
  });
  int made = 0;
  // Logging goes on for at least 1000 records and until all 49 swaps are done, so records are made
  // while the outputs change.
  while (!done || made < 1000) {
    Root().Info("m");
    ++made;
  }
  swapper.join();
  std::size_t received = 0;
  for (const auto& capture : captures) received += capture->Records().size();
  // Summed over all 50 sinks, the records received must equal the count made.
  EXPECT_EQ(received, static_cast<std::size_t>(made));
}

}  // namespace
}  // namespace orvane::platform::log
