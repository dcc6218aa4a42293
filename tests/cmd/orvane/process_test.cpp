// Runs the built service as a process: exit statuses, the command line and
// its environment fall-backs, the stop by signal and the log outputs.
#include "support/process/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testsupport::Child;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A configuration whose every path lies in a fresh folder and whose gateway
// is this machine. The secondary folder stays empty.
class Service : public testing::Test {
 protected:
  Service() {
    fs::create_directories(Dir("data/profiles"));
    fs::create_directories(Dir("data/keyStore"));
    fs::create_directories(Dir("data/db"));
    fs::create_directories(Dir("secondary"));
  }

  fs::path Dir(const std::string& rel) const { return tmp_.Path() / rel; }

  void WritePrimary(const std::string& extra = "") const {
    WriteFile(Dir("primary/orvane.properties"),
              "server.host=127.0.0.1\nserver.port=0\n"
              "communicationProfile.path=" +
                  Dir("data/profiles").string() + "\n" +
                  "cert.store.path=" + Dir("data/keyStore").string() + "\n" +
                  "cert.store.password=secret-of-the-test-42\n" +
                  "logbook.path=" + Dir("data/db/logbooks.data").string() + "\n" +
                  "logging.filename=" + Dir("trace/orvane.log").string() + "\n" +
                  "smgw.ip.address=127.0.0.1\nntp.address=127.0.0.1:0\n" + extra);
  }

  std::vector<std::string> Args() const {
    return {ORVANE_BINARY, "--config", Dir("primary").string(), "--secondary-config",
            Dir("secondary").string()};
  }

  TempDir tmp_;
};

TEST(CommandLine, HelpPrintsUsageAndExitsZeroBeforeReadingFiles) {
  for (const char* flag : {"-h", "--help"}) {
    Child child({ORVANE_BINARY, flag});
    EXPECT_EQ(child.Wait(), 0) << flag;
    EXPECT_THAT(child.Output(), HasSubstr("--secondary-config")) << flag;
    EXPECT_THAT(child.Output(), HasSubstr("Starting")) << flag;
    EXPECT_THAT(child.Output(), Not(HasSubstr("Load configuration"))) << flag;
  }
}

TEST(CommandLine, InvalidOptionsExitOneWithTheParsersMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown flag `bogus'"},
      {{"--config"}, "expected argument for flag `--config'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {ORVANE_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child child(argv);
    EXPECT_EQ(child.Wait(), 1) << c.message;
    EXPECT_THAT(child.Errors(), HasSubstr(c.message));
  }
}

TEST_F(Service, EnvironmentNamesTheFoldersAndAnEmptyValueCountsAsSet) {
  WritePrimary("server.port=not-a-number\n");
  Child child({ORVANE_BINARY},
              {.env = {{"CONN_CFG_DIR", Dir("primary").string()}, {"CONN_CFG_DIR_EX", ""}}});
  EXPECT_EQ(child.Wait(), 1);
  const std::string out = child.Output();
  // Standard output is no terminal here, so the early lines are in the
  // log-file format.
  EXPECT_THAT(out, HasSubstr("msg=\"Load configuration\" files=\"[" +
                             Dir("primary/orvane.properties").string() + " orvane.properties]\""));
  EXPECT_THAT(out, HasSubstr("lvl=crit msg=\"Failed loading the configuration\""));
}

TEST_F(Service, LogFileNamingAFolderIsRefusedAndTheFolderKept) {
  WriteFile(Dir("data/keyStore/keep.p12"), "key store");
  WritePrimary("logging.filename=" + Dir("data/keyStore").string() + "\n");
  Child child(Args());
  EXPECT_EQ(child.Wait(), 1) << child.Output();
  EXPECT_THAT(child.Output(), HasSubstr("Failed initializing logging"));
  EXPECT_THAT(child.Output(), HasSubstr(Dir("data/keyStore").string() + " is a folder"));
  EXPECT_EQ(ReadFile(Dir("data/keyStore/keep.p12")), "key store");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Dir("data"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"db", "keyStore", "profiles"}));
}

TEST_F(Service, UnreadableKeyStoreFileStopsTheStartWithTwoLines) {
  WritePrimary();
  WriteFile(Dir("data/keyStore/router.p12"), "not a key store");
  Child child(Args());
  EXPECT_EQ(child.Wait(), 1);
  const std::string out = child.Output();
  const auto service = out.find("Could not initialize the certificate manager");
  const auto process = out.find("Failed creating services");
  ASSERT_NE(service, std::string::npos) << out;
  ASSERT_NE(process, std::string::npos) << out;
  EXPECT_LT(service, process);
}

TEST_F(Service, TlsClientPkiStartsAfterTheServicesAndStopsWithThem) {
  WritePrimary("tls.client=true\n");
  Child child(Args());
  ASSERT_TRUE(child.WaitForOutput("=tlsPki")) << child.Output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.Output();
  EXPECT_THAT(child.Output(), Not(HasSubstr("Check the TLS client certificate validity")));
}

TEST_F(Service, StopsInOrderOnEitherSignalWithStatusZero) {
  WritePrimary("logging.level=debug\n");
  for (int signo : {SIGTERM, SIGINT}) {
    Child child(Args());
    ASSERT_TRUE(child.WaitForOutput("DB Setup Done")) << child.Output();
    child.Signal(signo);
    EXPECT_EQ(child.Wait(), 0) << child.Output();

    // Both process events reach the logbook, the stop event after the start.
    const std::string out = child.Output();
    const auto started = out.find(R"(\"message\":\"Connector started\")");
    const auto stopped = out.find(R"(\"message\":\"Connector shut down\")");
    ASSERT_NE(started, std::string::npos) << out;
    ASSERT_NE(stopped, std::string::npos) << out;
    EXPECT_LT(started, stopped);
  }
}

TEST_F(Service, StopSignalEndsTheWaitForTheLogbookLock) {
  WritePrimary();
  // Another process holds the logbook file's lock for as long as it likes.
  const int holder =
      ::open(Dir("data/db/logbooks.data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  for (int signo : {SIGTERM, SIGINT}) {
    Child child(Args());
    ASSERT_TRUE(child.WaitForOutput("=runtime")) << child.Output();
    child.Signal(signo);
    EXPECT_EQ(child.Wait(), 0) << child.Output();
    const std::string out = child.Output();
    EXPECT_THAT(out, HasSubstr("Stopped during start-up"));
    EXPECT_THAT(out, Not(HasSubstr("Failed creating services")));
    EXPECT_THAT(out, Not(HasSubstr("DB Setup Done")));
  }
  ::close(holder);
}

TEST_F(Service, DebugLevelDumpsEnvironmentAndConfigurationOnceWithoutThePassword) {
  WritePrimary("logging.level=dbug\n");
  Child child(Args(), {.env = {{"ORVANE_TEST_MARKER", "marker-value"}}});
  ASSERT_TRUE(child.WaitForOutput("DB Setup Done")) << child.Output();
  child.Signal(SIGTERM);
  ASSERT_EQ(child.Wait(), 0);

  const std::string out = child.Output();
  const auto marker = out.find("ORVANE_TEST_MARKER=marker-value\n");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_EQ(out.find("ORVANE_TEST_MARKER=marker-value\n", marker + 1), std::string::npos);
  EXPECT_LT(marker, out.find("Config"));
  EXPECT_THAT(out, HasSubstr("\"ServerHost\": \"127.0.0.1\""));
  EXPECT_THAT(out, Not(HasSubstr("secret-of-the-test-42")));
  EXPECT_THAT(ReadFile(Dir("trace/orvane.log")), Not(HasSubstr("secret-of-the-test-42")));
}

TEST_F(Service, DumpMasksTheEnvironmentThePasswordWasReadFrom) {
  WritePrimary(
      "logging.level=debug\ncert.store.password=${ORVANE_TEST_PW_PART}-${ORVANE_TEST_PW}\n");
  Child child(Args(), {.env = {{"ORVANE_TEST_PW", "pw-from-env-77"},
                               {"ORVANE_TEST_PW_PART", "part-of-pw-31"},
                               {"ORVANE_TEST_MARKER", "marker-value"}}});
  ASSERT_TRUE(child.WaitForOutput("DB Setup Done")) << child.Output();
  child.Signal(SIGTERM);
  ASSERT_EQ(child.Wait(), 0);
  const std::string out = child.Output();
  EXPECT_THAT(out, HasSubstr("\nORVANE_TEST_PW=********\n"));
  EXPECT_THAT(out, HasSubstr("\nORVANE_TEST_PW_PART=********\n"));
  EXPECT_THAT(out, Not(HasSubstr("pw-from-env-77")));
  EXPECT_THAT(out, Not(HasSubstr("part-of-pw-31")));
  EXPECT_THAT(out, HasSubstr("ORVANE_TEST_MARKER=marker-value\n"));
}

TEST_F(Service, InfoLevelComputesNoDump) {
  WritePrimary();
  Child child(Args(), {.env = {{"ORVANE_TEST_MARKER", "marker-value"}}});
  ASSERT_TRUE(child.WaitForOutput("DB Setup Done")) << child.Output();
  child.Signal(SIGTERM);
  ASSERT_EQ(child.Wait(), 0);
  EXPECT_THAT(child.Output(), Not(HasSubstr("marker-value")));
}

TEST_F(Service, AProfileFileThatDoesNotDecodeStopsTheStart) {
  WritePrimary();
  WriteFile(Dir("data/profiles/p1.json.bak"), "not json");
  Child child(Args());
  EXPECT_EQ(child.Wait(), 1);
  const std::string out = child.Output();
  const auto service_line = out.find("Could not initialize the communication profile service");
  ASSERT_NE(service_line, std::string::npos) << out;
  EXPECT_LT(out.find("Error while parsing the profile data"), service_line);
  EXPECT_GT(out.find("lvl=crit msg=\"Failed creating services\""), service_line);
}

TEST_F(Service, FullLogFileIsRotatedToABackupNamedInUtc) {
  WritePrimary("logging.maxsize=1\nlogging.maxbackups=1\n");
  WriteFile(Dir("trace/orvane.log"), std::string(1048500, 'x'));
  const std::time_t before = std::time(nullptr);

  Child child(Args(), {.env = {{"TZ", "Asia/Tokyo"}}});
  ASSERT_TRUE(child.WaitForOutput("DB Setup Done")) << child.Output();
  child.Signal(SIGTERM);
  ASSERT_EQ(child.Wait(), 0);

  std::vector<std::string> backups;
  for (const auto& entry : fs::directory_iterator(Dir("trace"))) {
    const std::string name = entry.path().filename().string();
    if (name != "orvane.log") {
      backups.push_back(name);
    }
  }
  ASSERT_EQ(backups.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      backups[0], m,
      std::regex(R"(orvane-(\d{4})-(\d{2})-(\d{2})T(\d{2})-(\d{2})-(\d{2})\.\d{3}\.log)")))
      << backups[0];
  std::tm utc{};
  gmtime_r(&before, &utc);
  // Tokyo is nine hours ahead of UTC: a local-time name would show another hour.
  const int hour = std::stoi(m[4]);
  EXPECT_TRUE(hour == utc.tm_hour || hour == (utc.tm_hour + 1) % 24) << backups[0];
  EXPECT_EQ(fs::file_size(Dir("trace") / backups[0]), 1048500u);
  EXPECT_THAT(ReadFile(Dir("trace/orvane.log")), HasSubstr("msg=\"DB Setup Done\""));
}

}  // namespace
}  // namespace orvane
