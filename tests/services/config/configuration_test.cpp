/*
 * Tests loading of the layered configuration from a primary and a secondary directory, each
 * holding an orvane.properties file, with the secondary's values overriding the primary's. Loading
 * merges both sets, expands ${...} references over the merged set, decodes typed values and checks
 * ports. Setters such as SetSmgwHost and SetSmgwCertAuto change the in-memory value and rewrite
 * the whole merged set into the secondary file. The tests cover defaults, the format of that
 * rewrite, load failures, stop requests, failing or redirected writes, leftover temporary files,
 * gateway address checks, concurrent setters, the JSON dump and command-line handling. The fixture
 * creates both directories in a fresh temporary directory and captures the log.
 */
#include "services/config/configuration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/properties/properties.h"
#include "support/log/capture.h"
#include "support/process/process.h"

namespace orvane::services::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::ReadFile;
using testsupport::WriteFile;

class ConfigurationTest : public ::testing::Test {
 protected:
  // The order of dirs_ matters: the first entry is the primary, the second the secondary that the
  // setters write to.
  void SetUp() override {
    fs::create_directories(root_ / "primary");
    fs::create_directories(root_ / "secondary");
    dirs_ = {(root_ / "primary").string(), (root_ / "secondary").string()};
  }

  void Primary(const std::string& text) {
    WriteFile(root_ / "primary" / "orvane.properties", text);
  }
  void Secondary(const std::string& text) {
    WriteFile(root_ / "secondary" / "orvane.properties", text);
  }
  // Reads the secondary file as the last successful rewrite left it.
  std::string SecondaryText() const { return ReadFile(root_ / "secondary" / "orvane.properties"); }

  // On failure this records the error text as a test failure and returns null, so callers check
  // the pointer before use.
  std::shared_ptr<Configuration> Load() {
    auto config = LoadConfiguration(dirs_);
    EXPECT_TRUE(config) << config.error().Text();
    return config ? *config : nullptr;
  }

  testsupport::TempDir tmp_;
  // Declared after tmp_, so tmp_ already exists when this is initialised.
  fs::path root_ = tmp_.Path();
  CmdLnConfig dirs_;
  testsupport::log::LogCapture capture_;
};

TEST_F(ConfigurationTest, NoFilesGivesDefaultsAndAChangeCreatesTheSecondaryFile) {
  auto config = Load();
  ASSERT_TRUE(config);
  std::string primary = (root_ / "primary" / "orvane.properties").string();
  std::string secondary = (root_ / "secondary" / "orvane.properties").string();
  // Both file paths are listed in order, then each missing one is skipped with its own line.
  EXPECT_EQ(capture_.Lines(),
            (std::vector<std::string>{
                "Load configuration files=[" + primary + " " + secondary + "]",
                "properties: " + primary + " not found. skipping ctx=configuration",
                "properties: " + secondary + " not found. skipping ctx=configuration"}));

  EXPECT_EQ(config->ServerHost, "0.0.0.0");
  EXPECT_EQ(config->ServerPort, 8092);
  EXPECT_EQ(config->SmgwHost(), "192.168.137.2");
  EXPECT_FALSE(config->SmgwCertAuto());
  EXPECT_TRUE(config->TLSVerify);
  EXPECT_EQ(config->Ntp.IdleTimeout, 30s);
  EXPECT_EQ(config->Ntp.WriteTimeout, 5s);
  EXPECT_EQ(config->CertCreateOptions.SerialNumber, "NOT_SET");
  EXPECT_EQ(config->TlsClientPki.CertRequestOptions.SerialNumber, "NOT_SET");
  EXPECT_EQ(config->SecondaryFile, secondary);

  // The first change creates the secondary file holding only the changed key, since nothing else
  // was loaded.
  ASSERT_FALSE(config->SetSmgwCertAuto(true));
  EXPECT_TRUE(config->SmgwCertAuto());
  EXPECT_EQ(SecondaryText(), "smgw.cert.auto = true\n");
  struct stat st {};
  ASSERT_EQ(::stat(secondary.c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it may hold the key-store password
}

// Values are merged before expansion, so the secondary's logbook.path can use the primary's data,
// which in turn reads an environment variable.
TEST_F(ConfigurationTest, SecondaryOverridesAndRewriteHoldsTheWholeMergedSet) {
  Primary("# the port\nserver.port = 8000\ndata = ${HOME_FOR_TEST}/data\nunknown.key = kept\n");
  Secondary("smgw.ip.address=10.0.0.1\nserver.port = 9000\nlogbook.path=${data}/log.db\n");
  ::setenv("HOME_FOR_TEST", "/home/t", 1);
  auto config = Load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->ServerPort, 9000);
  EXPECT_EQ(config->LogbookDbPath, "/home/t/data/log.db");
  EXPECT_EQ(config->SmgwHost(), "10.0.0.1");

  ASSERT_FALSE(config->SetSmgwHost("gateway.example"));
  // Traced: the primary's "# the port" comes back as "#the port", server.port keeps the primary's
  // position with the secondary's 9000, unknown.key is kept, the keys only the secondary has
  // follow, and every value keeps its unexpanded ${...} text.
  EXPECT_EQ(SecondaryText(),
            "#the port\n"
            "server.port = 9000\n"
            "data = ${HOME_FOR_TEST}/data\n"
            "unknown.key = kept\n"
            "smgw.ip.address = gateway.example\n"
            "logbook.path = ${data}/log.db\n");

  // What was saved loads back as the same values.
  auto again = Load();
  // Reloading the rewritten file gives the same expanded values, so the rewrite round-trips.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->SmgwHost(), "gateway.example");
  EXPECT_EQ(again->ServerPort, 9000);
  EXPECT_EQ(again->LogbookDbPath, "/home/t/data/log.db");
}

// Lines starting with ! or # are comments and come back with # and without the leading spaces; the
// empty "#" and the comment after the last key are not written back, and the escaped space in the
// key stays escaped.
TEST_F(ConfigurationTest, RewriteKeepsCommentsAndEscapedKeys) {
  Primary("!   note\nmy\\ key = v\n#\nx = 1\n# trailing comment\n");
  auto config = Load();
  ASSERT_TRUE(config);
  ASSERT_FALSE(config->SetSmgwCertAuto(false));
  EXPECT_EQ(SecondaryText(), "#note\nmy\\ key = v\nx = 1\nsmgw.cert.auto = false\n");
}

// Booleans accept words such as Yes and enabled, durations take unit suffixes (1m30s is 90 s), and
// a negative backup count is allowed.
TEST_F(ConfigurationTest, DecodesTypedValues) {
  Primary(
      "smgw.cert.auto = Yes\nsmgw.cert.verify = enabled\nntp.idletimeout = 1m\n"
      "ntp.writetimeout=1m30s\nlogging.maxbackups=-1\ndeviceid.value=DEV-1\n"
      "tls.pki.certreq.serial=REQ-9\ncert.gen.C=AT\ntls.pki.certreq.validyears=7\n");
  auto config = Load();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->SmgwCertAuto());
  EXPECT_FALSE(config->TLSVerify);
  EXPECT_EQ(config->Ntp.IdleTimeout, 60s);
  EXPECT_EQ(config->Ntp.WriteTimeout, 90s);
  EXPECT_EQ(config->LoggingOptions.MaxBackups, -1);
  EXPECT_EQ(config->CertCreateOptions.SerialNumber, "DEV-1");  // empty serial takes the device id
  EXPECT_EQ(config->CertCreateOptions.Country, "AT");
  EXPECT_EQ(config->TlsClientPki.CertRequestOptions.SerialNumber, "REQ-9");
  EXPECT_EQ(config->TlsClientPki.CertRequestOptions.ValidYears, 7);
  // cert.gen.C reaches CertCreateOptions only; the request options keep their default country.
  EXPECT_EQ(config->TlsClientPki.CertRequestOptions.Country, "DE");
}

TEST_F(ConfigurationTest, LoadFailures) {
  const std::pair<std::string, std::string> cases[] = {
      {"ntp.idletimeout = 30", "\"30\""},
      {"server.port = 80 80", "\"80 80\""},
      {"logging.maxsize = 1.5", "\"1.5\""},
      {"smgw.dial.timeout = 99999999999", "\"99999999999\""},
      {"logging.maxsize = -1", "\"-1\""},
      // Ports the resolver would wrap, and no port for the gateway's dial.
      {"server.port = 106087", "invalid port \"106087\": out of range 0-65535"},
      {"server.port = -1", "invalid port \"-1\": out of range 0-65535"},
      {"smgw.ip.port = 65536", "invalid port \"65536\": out of range 1-65535"},
      {"smgw.ip.port = 0", "invalid port \"0\": out of range 1-65535"},
      {"x = \\uZZZZ", "properties: Line 1: invalid unicode literal"},
  };
  // Primary overwrites the file, so the cases never add up.
  for (const auto& [text, want] : cases) {
    Primary(text);
    auto config = LoadConfiguration(dirs_);
    ASSERT_FALSE(config) << text;
    EXPECT_THAT(config.error().Text(), HasSubstr(want)) << text;
  }
  // Expansion errors carry their own text and nothing else.
  std::string doubling = "b0 = 0123456789\n";
  // Each b_i is b_(i-1) twice, so b1 has 20 characters and b40 would have 10 × 2^40, about 11
  // trillion; loading must stop with "expansion too large" instead of building it.
  for (int i = 1; i <= 40; ++i) {
    const std::string prev = "${b" + std::to_string(i - 1) + "}";
    doubling += "b" + std::to_string(i) + " = " + prev + prev + "\n";
  }
  const std::pair<std::string, std::string> expansions[] = {
      {"cert.store.path = ${cert.store.path}/x", "circular reference"},
      {"a = ${b}\nb = ${a}", "circular reference"},
      {"server.host = ${oops", "malformed expression"},
      {doubling, "expansion too large"},
  };
  // EXPECT_EQ here, not HasSubstr: these errors carry no prefix or quoted value.
  for (const auto& [text, want] : expansions) {
    Primary(text);
    auto config = LoadConfiguration(dirs_);
    ASSERT_FALSE(config) << text;
    EXPECT_EQ(config.error().Text(), want);
  }
  // A size of 0 stays allowed (it means the default size).
  Primary("logging.maxsize = 0");
  EXPECT_TRUE(Load());
  // A reference that only the other file resolves is fine once merged.
  Primary("cert.store.path = ${base}/keys");
  Secondary("base = /srv");
  auto config = Load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->KeystorePath, "/srv/keys");
}

// A stop already requested makes loading fail with an error matching ErrStopped, though the file
// itself would load.
TEST_F(ConfigurationTest, StopRequestEndsTheLoading) {
  Primary("a = ${b}\nb = 1\n");
  std::stop_source stop;
  stop.request_stop();
  auto config = LoadConfiguration(dirs_, stop.get_token());
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().Is(platform::properties::ErrStopped));
}

// Both an empty directory and "./" stand for the working directory, and the file names then come
// out bare, with no directory in front.
TEST_F(ConfigurationTest, EmptyDirectoryMeansTheWorkingDirectory) {
  fs::path saved = fs::current_path();
  fs::current_path(root_ / "primary");
  Primary("server.port = 1234\n");
  auto config = LoadConfiguration({"", "./"});
  // Restored before any ASSERT can return early and leave the process in the primary directory.
  fs::current_path(saved);
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ((*config)->ServerPort, 1234);
  EXPECT_EQ((*config)->SecondaryFile, "orvane.properties");
  EXPECT_EQ(capture_.Lines().front(),
            "Load configuration files=[orvane.properties orvane.properties]");
}

TEST_F(ConfigurationTest, FailedRewriteKeepsTheNewValueAndTheOldFile) {
  // The padding makes any full rewrite of this file far larger than the 16-byte limit set below.
  const std::string old =
      "smgw.ip.address = 10.0.0.1\nsome.padding = " + std::string(64, 'x') + "\n";
  Secondary(old);
  auto config = Load();
  ASSERT_TRUE(config);
  // Checks that both changes live on in memory, through the accessor and in the raw properties
  // alike.
  auto changed = [&](const std::string& host) {
    EXPECT_EQ(config->SmgwHost(), host);
    EXPECT_TRUE(config->SmgwCertAuto());
    EXPECT_EQ(config->Properties().Raw("smgw.ip.address"), host);
    EXPECT_EQ(config->Properties().Raw("smgw.cert.auto"), "true");
  };

  // A write that fails half-way, as on a full disk (root ignores permissions,
  // not the file size limit).
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default; ignored,
  // the write fails with an error instead.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Error hostErr = config->SetSmgwHost("10.0.0.2");
  Error autoErr = config->SetSmgwCertAuto(true);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_TRUE(hostErr);
  EXPECT_TRUE(autoErr);
  changed("10.0.0.2");
  EXPECT_EQ(SecondaryText(), old);
  // One entry only: the old file, and no temporary file left behind by the failed write.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "secondary"), fs::directory_iterator()),
            1);

  // The directory has gone and a regular file stands in its way.
  fs::remove_all(root_ / "secondary");
  // With a regular file where the directory was, the error text names that path and the file stays
  // as it was.
  WriteFile(root_ / "secondary", "not a directory");
  Error err = config->SetSmgwHost("10.0.0.3");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr((root_ / "secondary").string()));
  changed("10.0.0.3");
  EXPECT_EQ(ReadFile(root_ / "secondary"), "not a directory");

  // The next rewrite that can be written holds both changes.
  fs::remove(root_ / "secondary");
  fs::create_directories(root_ / "secondary");
  // The next rewrite that succeeds carries the host change whose own write had failed.
  ASSERT_FALSE(config->SetSmgwCertAuto(true));
  EXPECT_THAT(SecondaryText(), HasSubstr("smgw.ip.address = 10.0.0.3\n"));
}

TEST_F(ConfigurationTest, SecondaryFileThatIsALinkIsRewrittenWhereItLeads) {
  fs::create_directories(root_ / "shared");
  WriteFile(root_ / "shared" / "device.properties", "smgw.ip.address = 10.0.0.1\n");
  // The relative target is resolved from the secondary directory; the rewrite must replace the
  // target and keep the link.
  fs::create_symlink("../shared/device.properties", root_ / "secondary" / "orvane.properties");
  auto config = Load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->SmgwHost(), "10.0.0.1");
  ASSERT_FALSE(config->SetSmgwHost("10.0.0.2"));
  EXPECT_TRUE(fs::is_symlink(root_ / "secondary" / "orvane.properties"));
  EXPECT_EQ(ReadFile(root_ / "shared" / "device.properties"), "smgw.ip.address = 10.0.0.2\n");
  // One entry in the shared directory: the target only, with no temporary file left.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "shared"), fs::directory_iterator()), 1);
  EXPECT_EQ(Load()->SmgwHost(), "10.0.0.2");
}

// Files named like an unfinished rewrite are removed at load only from the secondary directory,
// each logged with its path; other files and the primary's copy stay.
TEST_F(ConfigurationTest, StartRemovesTheSecondaryFilesCutOffRewrites) {
  Secondary("smgw.ip.address = 10.0.0.1\n");
  WriteFile(root_ / "secondary" / ".orvane.properties.tmp-Ab12cd", "cert.store.password = x\n");
  WriteFile(root_ / "secondary" / "notes.txt", "kept");
  WriteFile(root_ / "primary" / ".orvane.properties.tmp-Ab12cd", "not ours to remove");
  ASSERT_TRUE(Load());
  EXPECT_FALSE(fs::exists(root_ / "secondary" / ".orvane.properties.tmp-Ab12cd"));
  EXPECT_TRUE(fs::exists(root_ / "secondary" / "notes.txt"));
  EXPECT_TRUE(fs::exists(root_ / "primary" / ".orvane.properties.tmp-Ab12cd"));
  EXPECT_EQ(
      capture_.Values("Removed an unfinished configuration write", "file"),
      std::vector<std::string>{(root_ / "secondary" / ".orvane.properties.tmp-Ab12cd").string()});
}

TEST_F(ConfigurationTest, GatewayAddressMustBeAHostNameOrIpLiteral) {
  auto config = Load();
  ASSERT_TRUE(config);
  for (const char* good :
       {"192.168.1.10", "::1", "fe80::1", "localhost", "gw-1.example.com", "a1.b2"}) {
    EXPECT_FALSE(config->SetSmgwHost(good)) << good;
    EXPECT_EQ(config->SmgwHost(), good);
  }
  for (const char* bad :
       {"", "my host", "a..b", "-a.example", "a-.example", "1.2.3.256", "${HOME}", "[::1]",
        "host:80", "x_y", "a\nsmgw.cert.auto = true", "host.", "123", "127.0.0.1\t", "::1\r"}) {
    Error err = config->SetSmgwHost(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_THAT(err.Text(), HasSubstr("invalid gateway address")) << bad;
  }
  // The C library reads an IP address up to a NUL and would take this one.
  using namespace std::string_literals;
  // Both strings hold an embedded NUL; the part before it is a valid address, so the whole string
  // must be checked.
  for (const std::string& bad : {"127.0.0.1\0\nserver.port = 1"s, "::1\0"s}) {
    EXPECT_THAT(config->SetSmgwHost(bad).Text(), HasSubstr("invalid gateway address"));
  }
  // Refused values change neither the value nor the file: both keep the last accepted host.
  EXPECT_EQ(config->SmgwHost(), "a1.b2");
  EXPECT_EQ(SecondaryText(), "smgw.ip.address = a1.b2\n");
}

TEST_F(ConfigurationTest, ConcurrentChangesLeaveOneConsistentFile) {
  auto config = Load();
  ASSERT_TRUE(config);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Odd threads toggle the auto setting, even threads set their own hosts, and every thread
    // reads the host in between.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        if (t % 2) {
          EXPECT_FALSE(config->SetSmgwCertAuto(i % 2 == 0));
        } else {
          EXPECT_FALSE(config->SetSmgwHost("10.0." + std::to_string(t) + "." + std::to_string(i)));
        }
        (void)config->SmgwHost();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Write gives the text for the current properties, so the file must match the final in-memory
  // set exactly.
  EXPECT_EQ(SecondaryText(), platform::properties::Write(config->Properties()));
  EXPECT_EQ(config->Properties().Raw("smgw.ip.address"), config->SmgwHost());
  // One entry: no temporary file left over from the interleaved rewrites.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "secondary"), fs::directory_iterator()),
            1);
}

TEST_F(ConfigurationTest, DumpLeavesOutThePassword) {
  // pw.copy expands to the password; the value must not show up in the dump through it either.
  Primary("cert.store.password = s3cret-Pw-42\npw.copy = ${cert.store.password}\n");
  auto config = Load();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->KeystorePassword, "s3cret-Pw-42");
  std::string dump = DumpJson(*config);
  EXPECT_EQ(dump.find("s3cret-Pw-42"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("KeystorePassword"), std::string::npos);
  // rfind with position 0 tests for a prefix: the dump starts with ServerHost and uses two-space
  // indentation.
  EXPECT_EQ(dump.rfind("{\n  \"ServerHost\": \"0.0.0.0\",\n", 0), 0u) << dump;

  auto json = nlohmann::json::parse(dump);
  // Durations are dumped as nanoseconds: 30 s gives 30,000,000,000.
  EXPECT_EQ(json["Ntp"]["IdleTimeout"], 30'000'000'000LL);
  EXPECT_EQ(json["SmgwHost"], "192.168.137.2");
  EXPECT_EQ(json["TlsClientPki"]["CertRequestOptions"]["SerialNumber"], "NOT_SET");
  EXPECT_EQ(json["LoggingOptions"]["MaxBackups"], 4);
}

// EXPECT_EXIT runs each call in a child process, so the exit does not end the test binary; -h
// exits with 0, while an unknown flag and a flag lacking its argument exit with 1 and the message
// on standard error.
TEST(NewConfiguration, HelpAndInvalidCommandLineEndTheProcess) {
  const char* help[] = {"orvane", "--config=/nonexistent", "-h"};
  // The usage goes to standard output, nothing to standard error.
  EXPECT_EXIT((void)NewConfiguration(3, help), ::testing::ExitedWithCode(0), ::testing::IsEmpty());
  const char* bad[] = {"orvane", "--bogus"};
  EXPECT_EXIT((void)NewConfiguration(2, bad), ::testing::ExitedWithCode(1), "unknown flag `bogus'");
  const char* missing[] = {"orvane", "--secondary-config"};
  EXPECT_EXIT((void)NewConfiguration(2, missing), ::testing::ExitedWithCode(1),
              "expected argument for flag `--secondary-config'");
}

}  // namespace
}  // namespace orvane::services::config
