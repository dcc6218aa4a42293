// Runs the built service as a process: exit statuses, the command line and
// its environment fall-backs, the stop by signal and the log outputs.
#include "support/process/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "support/curl/curl.h"
#include "support/servicedir/service_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::Child;
using testsupport::Curl;
using testsupport::CurlAnswer;
using testsupport::ReadFile;
using testsupport::ServingPort;
using testsupport::TempDir;
using testsupport::WriteFile;

// A configuration whose every path lies in a fresh folder and whose gateway
// is this machine. The secondary folder stays empty.
class Service : public testing::Test {
 protected:
  // Only the folders under data and the empty secondary folder are made here, so a later listing
  // of data can expect exactly db, keyStore and profiles.
  Service() {
    fs::create_directories(Dir("data/profiles"));
    fs::create_directories(Dir("data/keyStore"));
    fs::create_directories(Dir("data/db"));
    fs::create_directories(Dir("secondary"));
  }

  // Every path the tests hand to the service goes through here, so each run writes only inside its
  // own temporary folder.
  fs::path Dir(const std::string& rel) const { return tmp_.Path() / rel; }

  // server.port=0 lets the system choose the port, which ServingPort later reads from the output.
  // `extra` is appended last, and the tests rely on such a later key overriding an earlier one, as
  // with server.port or logging.filename.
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

  // Both folders are named on the command line; the environment test leaves them out to reach the
  // fall-backs.
  std::vector<std::string> Args() const {
    return {ORVANE_BINARY, "--config", Dir("primary").string(), "--secondary-config",
            Dir("secondary").string()};
  }

  TempDir tmp_;
};

// The usage text must name --secondary-config and say "Starting", while "Load configuration" must
// be absent, so help returns before any configuration file is read.
TEST(CommandLine, HelpPrintsUsageAndExitsZeroBeforeReadingFiles) {
  for (const char* flag : {"-h", "--help"}) {
    Child child({ORVANE_BINARY, flag});
    EXPECT_EQ(child.Wait(), 0) << flag;
    EXPECT_THAT(child.Output(), HasSubstr("--secondary-config")) << flag;
    EXPECT_THAT(child.Output(), HasSubstr("Starting")) << flag;
    EXPECT_THAT(child.Output(), Not(HasSubstr("Load configuration"))) << flag;
  }
}

// Each case appends its arguments to the binary. The parser's message is expected on standard
// error (Errors), not standard output.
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

// With no flags, CONN_CFG_DIR names the primary folder and CONN_CFG_DIR_EX is present but empty.
// The bad port then fails the start with status 1. The expected file list shows the empty
// secondary value joined to the bare file name, "orvane.properties".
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

// logging.filename names an existing folder holding a file. The start must fail, keep.p12 must
// keep its content, and data must hold no entry beyond the fixture's three folders.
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

// A key-store file that does not parse must yield the service's own line first and the
// process-level line after it, compared by position in the output.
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

// The test waits for a line holding "=tlsPki" and stops at once. The validity check's message must
// not have been logged by then.
TEST_F(Service, TlsClientPkiStartsAfterTheServicesAndStopsWithThem) {
  WritePrimary("tls.client=true\n");
  Child child(Args());
  ASSERT_TRUE(child.WaitForOutput("=tlsPki")) << child.Output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.Output();
  EXPECT_THAT(child.Output(), Not(HasSubstr("Check the TLS client certificate validity")));
}

// Each signal gets a fresh process. The logbook events sit as escaped JSON inside a log line,
// hence the \" in the searched text.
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

// Every connection takes a descriptor: the service does not keep the soft
// limit it was started with when the system allows it more.
TEST_F(Service, RaisesItsDescriptorLimitToTheHardLimitAtStart) {
  // If the hard limit is 256 or less, lowering the soft limit to 256 would prove nothing, so the
  // test is skipped.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 256) GTEST_SKIP() << "hard limit 256";
  const std::string hard =
      limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
  WritePrimary();
  // The child inherits a soft limit of 256 (the service itself, not a
  // launcher before it, since in the cross build it runs in the emulator).
  rlimit low = limit;
  // For example, with soft 1024 and hard 1048576, the child starts with soft 256.
  // /proc/<pid>/limits must then read "Max open files 1048576 1048576", or "unlimited" twice.
  low.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
  // The test process lowers its own soft limit only across the spawn, so that the child inherits
  // it.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  Child child(Args());
  // The limit is restored right after the start, so the rest of the test runs with the original
  // one.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_TRUE(child.WaitForOutput("DB Setup Done")) << child.Output();
  const std::string limits = ReadFile("/proc/" + std::to_string(child.Pid()) + "/limits");
  EXPECT_THAT(limits, testing::ContainsRegex("Max open files +" + hard + " +" + hard)) << limits;
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
}

// The lock is held on one descriptor across both signals and released only by the close at the
// end.
TEST_F(Service, StopSignalEndsTheWaitForTheLogbookLock) {
  WritePrimary();
  // Another process holds the logbook file's lock for as long as it likes.
  const int holder =
      ::open(Dir("data/db/logbooks.data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  for (int signo : {SIGTERM, SIGINT}) {
    Child child(Args());
    // "=runtime" shows the start is under way while it blocks on the lock. The signal must end it
    // with status 0, before "DB Setup Done" and without the failure line.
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

// The marker must occur exactly once: the second search from marker + 1 must find nothing. It must
// come before the first "Config", and the password must be in neither the output nor the trace
// file.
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

// The password is composed from two environment references. Both variables must show as ********
// in the dump, while an unrelated variable keeps its value.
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

// At the default level no environment dump is made, so the marker's value never appears.
TEST_F(Service, InfoLevelComputesNoDump) {
  WritePrimary();
  Child child(Args(), {.env = {{"ORVANE_TEST_MARKER", "marker-value"}}});
  ASSERT_TRUE(child.WaitForOutput("DB Setup Done")) << child.Output();
  child.Signal(SIGTERM);
  ASSERT_EQ(child.Wait(), 0);
  EXPECT_THAT(child.Output(), Not(HasSubstr("marker-value")));
}

// A file named .json.bak in the profile folder is still read at start. The order expected is parse
// error, then service line, then the crit process line; a missing parse error returns npos, the
// largest value, and fails the first comparison.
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

// The log file starts 76 bytes short of 1048576 bytes. It must be rotated whole: one backup of
// exactly 1048500 bytes, and a new orvane.log holding this run's lines.
TEST_F(Service, FullLogFileIsRotatedToABackupNamedInUtc) {
  WritePrimary("logging.maxsize=1\nlogging.maxbackups=1\n");
  WriteFile(Dir("trace/orvane.log"), std::string(1048500, 'x'));
  const std::time_t before = std::time(nullptr);

  // Tokyo is nine hours from UTC, so a name in local time would not match the UTC hour checked
  // below.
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
  // The next hour is accepted too, in case the hour turns between `before` and the rotation. For
  // example, tm_hour 23 allows a name with hour (23 + 1) % 24 = 0.
  EXPECT_TRUE(hour == utc.tm_hour || hour == (utc.tm_hour + 1) % 24) << backups[0];
  EXPECT_EQ(fs::file_size(Dir("trace") / backups[0]), 1048500u);
  EXPECT_THAT(ReadFile(Dir("trace/orvane.log")), HasSubstr("msg=\"DB Setup Done\""));
}

// A plain TCP socket on 127.0.0.1: listening on a port the system chose
// (`port` < 0), or connected to `port`. Closed when it goes.
class RawSocket {
 public:
  // A negative `port` binds to port 0 and listens with a backlog of 4. Otherwise the socket
  // connects to `port`.
  explicit RawSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port < 0 ? 0 : port));
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (port < 0) {
      ok_ = ::bind(fd_, raw, sizeof address) == 0 && ::listen(fd_, 4) == 0;
    } else {
      ok_ = ::connect(fd_, raw, sizeof address) == 0;
    }
    // getsockname runs on both paths. For a listener it yields the chosen port; for a connected
    // socket, its own local port, not the one it connected to.
    socklen_t length = sizeof address;
    ::getsockname(fd_, raw, &length);
    port_ = ntohs(address.sin_port);
  }
  ~RawSocket() { ::close(fd_); }
  bool ok() const { return ok_; }
  int Port() const { return port_; }

 private:
  int fd_;
  bool ok_ = false;
  int port_ = 0;
};

// The messages of the control channel's lines in a log file, in order.
std::vector<std::string> ControlChannelLines(const std::string& out) {
  std::vector<std::string> lines;
  // Only lines where msg is directly followed by ctx=controlChannel match. The capture is the
  // message text, kept in file order.
  const std::regex line(R"re(msg="([^"]*)" ctx=controlChannel)re");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it) {
    lines.push_back((*it)[1]);
  }
  return lines;
}

class ControlChannel : public Service {
 protected:
  // Starts the service and waits until it serves.
  std::unique_ptr<Child> Serve() {
    // A failed wait is only an EXPECT here, so port_ may stay 0; the tests check that with
    // ASSERT_NE before using Url.
    auto child = std::make_unique<Child>(Args());
    EXPECT_TRUE(child->WaitForOutput("Serving orvane at")) << child->Output();
    port_ = ServingPort(*child);
    return child;
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port_ = 0;
};

TEST_F(ControlChannel, AnswersThroughTheMiddlewareAndStopsInOrder) {
  WritePrimary();
  auto child = Serve();
  ASSERT_NE(port_, 0);
  struct Case {
    std::vector<std::string> args;  // the path last
    int status;
    std::string header;  // "Name: value" that must be present, or empty
    std::string body;    // a part of the body, or empty
  };
  const Case cases[] = {
      {{"-X", "OPTIONS", "/no/such/path"}, 200, "Content-Length: 0", ""},
      {{"/system/info"}, 200, "Content-Type: application/json", "\"name\":\"orvane\""},
      {{"/uix"}, 404, "", "path /uix was not found"},
      {{"/swagger"}, 302, "Location: /swagger/", ""},
      {{"/api/help"}, 302, "Location: /swagger/", ""},
      {{"/ui"}, 302, "Location: /ui/", ""},
      {{"/ui/"}, 200, "Content-Type: text/html; charset=utf-8", ""},
      {{"/swagger/"}, 200, "Content-Type: text/html; charset=utf-8", ""},
      {{"/debug/pprof"}, 404, "", "path /debug/pprof was not found"},
      {{"/debug/vars"}, 200, "", "\"cmdline\""},
      {{"/debug/pprof/profile?seconds=60"}, 501, "", ""},
      {{"/certificates/requestTlsCert"}, 401, "WWW-Authenticate: basic", ""},
  };
  // The last element is a path that Url turns into a full address. Every answer, whatever its
  // status (including 404, 302 and 501), must carry one value for each CORS header and Connection:
  // close.
  for (const auto& c : cases) {
    std::vector<std::string> args(c.args.begin(), c.args.end() - 1);
    args.push_back(Url(c.args.back()));
    const CurlAnswer answer = Curl(args);
    const std::string& what = c.args.back();
    ASSERT_EQ(answer.exit, 0) << what;
    EXPECT_EQ(answer.status, c.status) << what << "\n" << answer.head << answer.body;
    EXPECT_THAT(answer.Header("Access-Control-Allow-Origin"), ElementsAre("*")) << what;
    EXPECT_THAT(answer.Header("Access-Control-Allow-Methods"), testing::SizeIs(1)) << what;
    EXPECT_THAT(answer.Header("Access-Control-Allow-Headers"), testing::SizeIs(1)) << what;
    EXPECT_THAT(answer.Header("Connection"), ElementsAre("close")) << what;
    if (!c.header.empty()) {
      // The trailing \r\n makes the whole header value match, not just its start. An empty body
      // part always matches.
      EXPECT_THAT(answer.head, HasSubstr(c.header + "\r\n")) << what;
    }
    EXPECT_THAT(answer.body, HasSubstr(c.body)) << what;
  }
  // WWW-Authenticate must occur exactly once, not merely contain "basic".
  EXPECT_THAT(Curl({Url("/certificates/requestTlsCert")}).Header("WWW-Authenticate"),
              ElementsAre("basic"));
  // The definition in both places, byte for byte; only the first with a
  // Content-Length of the chain's own.
  const CurlAnswer viewer = Curl({Url("/swagger/swagger.json")});
  const CurlAnswer api = Curl({Url("/swagger.json")});
  EXPECT_EQ(viewer.body, api.body);
  // Only the viewer's copy must have a Content-Length equal to its body size; the copy at
  // /swagger.json only has to match it byte for byte.
  EXPECT_THAT(viewer.Header("Content-Length"), ElementsAre(std::to_string(viewer.body.size())));

  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(), 0) << child->Output();
  const std::string address = "http://127.0.0.1:" + std::to_string(port_);
  // "already shutting down" comes last, so a further stop request is logged after the first has
  // finished serving.
  EXPECT_THAT(ControlChannelLines(ReadFile(Dir("trace/orvane.log"))),
              ElementsAre("Serving orvane at " + address, "shutdown initiated",
                          "Stopped serving orvane at " + address, "already shutting down"));
}

TEST_F(ControlChannel, StopsAtOnceDespiteIdleClientsAndAfterASecondSignal) {
  WritePrimary("logging.level=debug\n");
  auto child = Serve();
  ASSERT_NE(port_, 0);
  // Clients that connect and send nothing (a head may take 30 s to arrive).
  std::vector<std::unique_ptr<RawSocket>> idle;
  // Three connections that send nothing. One stop signal follows another at once, so the second
  // arrives during the stop.
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<RawSocket>(port_));
    ASSERT_TRUE(idle.back()->ok());
  }
  child->Signal(SIGTERM);
  child->Signal(SIGTERM);
  // Far less than the head's 30 s: idle connections do not hold the stop.
  EXPECT_EQ(child->Wait(std::chrono::seconds(15)), 0) << child->Output();
  EXPECT_THAT(ReadFile(Dir("trace/orvane.log")), HasSubstr("msg=\"already shutting down\""));
  EXPECT_THAT(child->Output(), HasSubstr(R"(\"message\":\"Connector shut down\")"));
}

TEST_F(ControlChannel, APortInUseEndsWithTheStopSequenceAndStatusZero) {
  // A listener of the test's own holds a system-chosen port, and the service is then told to use
  // that same port.
  const RawSocket holder(-1);  // a listener of our own holds the port
  ASSERT_TRUE(holder.ok());
  WritePrimary("logging.level=debug\nserver.port=" + std::to_string(holder.Port()) + "\n");

  Child child(Args());
  // The failed bind still runs the stop sequence and exits 0. Because "Serving orvane at" is never
  // logged, no control-channel line appears.
  EXPECT_EQ(child.Wait(), 0) << child.Output();
  const std::string log = ReadFile(Dir("trace/orvane.log"));
  EXPECT_THAT(log,
              HasSubstr("lvl=eror msg=\"Error running the server\" err=\"listen tcp 127.0.0.1:" +
                        std::to_string(holder.Port()) + ": bind: Address already in use\""));
  EXPECT_THAT(child.Output(), HasSubstr(R"(\"message\":\"Connector shut down\")"));
  // Serving never began: no stop request is made.
  EXPECT_THAT(ControlChannelLines(log), testing::IsEmpty());
}

}  // namespace
}  // namespace orvane
