// curl and lftp against pyftpdlib through both of our FTP modes, joined by
// two sessions of ours: client 127.0.0.4, this device 127.0.0.2, the server
// 127.0.0.3. On one shared address a missing rewrite could still appear to
// work; here the server must never see the client, nor the client the
// server.
#include <gtest/gtest.h>

#include <string>

#include "connector/ftp_fixture.h"
#include "support/ftp/ftp_checks.h"

namespace orvane::connector::testing {
namespace {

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
  testsupport::WriteRandomFile(files_.File("original"), kFileSize, 7);
  for (const auto& mode : testsupport::CurlAddressModes()) {
    SCOPED_TRACE(mode.command);
    std::string name = std::string("up-") + mode.command;
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectCurlRoundTrip(
        server_, url_, mode, files_.File("original"), name, files_.File(name)));
  }
  testsupport::ExpectServerNeverMetClient(server_);
  EXPECT_NE(server_.Log().find("FTP session opened"), std::string::npos);
}

TEST_F(FtpPeersTest, LftpWithItsFeatureList) {
  testsupport::WriteRandomFile(files_.File("original"), kFileSize, 8);
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectLftpRoundTrips(server_, url_, files_.File("original"),
                                                            files_.File("back")));
  testsupport::ExpectServerNeverMetClient(server_);
}

}  // namespace
}  // namespace orvane::connector::testing
