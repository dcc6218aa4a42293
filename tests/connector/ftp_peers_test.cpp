// curl and lftp against pyftpdlib through both of our FTP modes, joined by
// two sessions of ours: client 127.0.0.4, this device 127.0.0.2, the server
// 127.0.0.3. On one shared address a missing rewrite could still appear to
// work; here the server must never see the client, nor the client the
// server.
#include "support/ftp/ftp_peers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connector/ftp_fixture.h"

namespace orvane::connector::testing {
namespace {

using testsupport::FileSha256;
using testsupport::FtpServer;
using testsupport::TempDir;

constexpr std::size_t kFileSize = 4 << 20;

class FtpPeersTest : public FtpTest {
 protected:
  FtpPeersTest() : server_("127.0.0.3") {
    deviceAt_ = ServeBothModes("127.0.0.2", server_.Address());
    url_ = "ftp://127.0.0.2:" + std::to_string(deviceAt_.port()) + "/";
  }

  FtpServer server_;
  tcp::endpoint deviceAt_;
  std::string url_;
  TempDir files_;
};

TEST_F(FtpPeersTest, CurlInEveryAddressMode) {
  struct Mode {
    const char* command;
    std::vector<std::string> args;
  };
  testsupport::WriteRandomFile(files_.File("original"), kFileSize, 7);
  auto sha = FileSha256(files_.File("original"));
  for (const Mode& mode : std::vector<Mode>{
           {"EPSV", {}},
           {"PASV", {"--disable-epsv", "--no-ftp-skip-pasv-ip"}},
           {"EPRT", {"-P", "127.0.0.4"}},
           {"PORT", {"-P", "127.0.0.4", "--disable-eprt"}},
       }) {
    SCOPED_TRACE(mode.command);
    std::string name = std::string("up-") + mode.command;
    auto runs = testsupport::CurlRoundTrip(url_, mode.args, files_.File("original"), name,
                                           files_.File(name));
    ASSERT_EQ(runs.up.exit, 0) << runs.up.output;
    EXPECT_EQ(FileSha256(server_.Root() / name), sha);
    ASSERT_EQ(runs.down.exit, 0) << runs.down.output;
    EXPECT_EQ(FileSha256(files_.File(name)), sha);
    ASSERT_EQ(runs.listing.exit, 0) << runs.listing.output;
    EXPECT_NE(runs.listing.output.find(name), std::string::npos) << runs.listing.output;

    // The server got the command as the client wrote it, and the client's
    // data connections went to this device only.
    EXPECT_NE(server_.Log().find(std::string("<- ") + mode.command), std::string::npos);
    EXPECT_EQ(runs.down.output.find("127.0.0.3"), std::string::npos) << runs.down.output;
  }
  // The server met the connector beside it, never the client.
  auto log = server_.Log();
  EXPECT_EQ(log.find("127.0.0.4"), std::string::npos);
  EXPECT_EQ(log.find("127,0,0,4"), std::string::npos);
  EXPECT_NE(log.find("FTP session opened"), std::string::npos);
}

TEST_F(FtpPeersTest, LftpWithItsFeatureList) {
  testsupport::WriteRandomFile(files_.File("original"), kFileSize, 8);
  auto sha = FileSha256(files_.File("original"));
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive);
    auto run = testsupport::LftpRoundTrip(url_, passive, files_.File("original"), "lftp.bin",
                                          files_.File("back"));
    ASSERT_EQ(run.exit, 0) << run.output;
    EXPECT_NE(run.output.find("lftp.bin"), std::string::npos) << run.output;
    // The feature list came through as a multi-line reply.
    EXPECT_NE(run.output.find("<--- 211-"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("<--- 211 END"), std::string::npos) << run.output;
    EXPECT_EQ(FileSha256(server_.Root() / "lftp.bin"), sha);
    EXPECT_EQ(FileSha256(files_.File("back")), sha);
  }
  EXPECT_NE(server_.Log().find("<- FEAT"), std::string::npos);
  EXPECT_EQ(server_.Log().find("127.0.0.4"), std::string::npos);
}

}  // namespace
}  // namespace orvane::connector::testing
