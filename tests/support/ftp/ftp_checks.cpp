/*
 * gtest checks for FTP transfers through a connector. The round-trip checks run the transfers with
 * the runners from ftp_peers. They compare the SHA-256 of the source, the server's copy and the
 * fetched copy, and search the tools' output and the server's log. ExpectServerNeverMetClient
 * searches that log for any trace of the client's address.
 */
#include "support/ftp/ftp_checks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvane::testsupport {

namespace {

// An empty FailureContext adds nothing to the failure message.
std::string Shown(const FailureContext& context) { return context ? context() : std::string(); }

}  // namespace

const std::vector<CurlAddressMode>& CurlAddressModes() {
  // EPSV is curl's default. PASV turns EPSV off and makes curl use the address in the 227 reply.
  // EPRT and PORT are active, with -P kFtpClientIp, and PORT also turns EPRT off.
  static const std::vector<CurlAddressMode> modes{
      {"EPSV", {}},
      {"PASV", {"--disable-epsv", "--no-ftp-skip-pasv-ip"}},
      {"EPRT", {"-P", kFtpClientIp}},
      {"PORT", {"-P", kFtpClientIp, "--disable-eprt"}},
  };
  return modes;
}

void ExpectCurlRoundTrip(const FtpServer& server, const std::string& url,
                         const CurlAddressMode& mode, const std::filesystem::path& file,
                         const std::string& name, const std::filesystem::path& back,
                         const FailureContext& context) {
  // Hashed before the transfer, so every copy is compared with the original.
  auto sha = FileSha256(file);
  auto runs = CurlRoundTrip(url, mode.args, file, name, back);
  // Only a failed upload shows the context; each ASSERT stops at the first failed step, since
  // later runs depend on it.
  ASSERT_EQ(runs.up.exit, 0) << runs.up.output << Shown(context);
  EXPECT_EQ(FileSha256(server.Root() / name), sha);
  ASSERT_EQ(runs.down.exit, 0) << runs.down.output;
  EXPECT_EQ(FileSha256(back), sha);
  ASSERT_EQ(runs.listing.exit, 0) << runs.listing.output;
  EXPECT_NE(runs.listing.output.find(name), std::string::npos) << runs.listing.output;
  // The server got the command as the client wrote it, and the client's
  // data connections went to the connector beside it, never the server.
  EXPECT_NE(server.Log().find(std::string("<- ") + mode.command), std::string::npos);
  // curl's verbose download output never names the server's address, so the client's data
  // connections went elsewhere.
  EXPECT_EQ(runs.down.output.find(server.Ip()), std::string::npos) << runs.down.output;
}

void ExpectLftpRoundTrips(const FtpServer& server, const std::string& url,
                          const std::filesystem::path& file, const std::filesystem::path& back,
                          const FailureContext& context) {
  auto sha = FileSha256(file);
  // Passive first, then active, both into "lftp.bin" and the same back file, which the script's
  // clobber setting lets lftp overwrite.
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    auto run = LftpRoundTrip(url, passive, file, "lftp.bin", back);
    ASSERT_EQ(run.exit, 0) << run.output << Shown(context);
    EXPECT_NE(run.output.find("lftp.bin"), std::string::npos) << run.output;
    // "211-" opens and "211 END" closes the multi-line FEAT reply as lftp read it.
    EXPECT_NE(run.output.find("<--- 211-"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("<--- 211 END"), std::string::npos) << run.output;
    EXPECT_EQ(FileSha256(server.Root() / "lftp.bin"), sha);
    EXPECT_EQ(FileSha256(back), sha);
  }
  EXPECT_NE(server.Log().find("<- FEAT"), std::string::npos);
}

void ExpectServerNeverMetClient(const FtpServer& server) {
  std::string portForm = kFtpClientIp;
  std::replace(portForm.begin(), portForm.end(), '.', ',');
  auto log = server.Log();
  EXPECT_EQ(log.find(kFtpClientIp), std::string::npos);
  EXPECT_EQ(log.find(portForm), std::string::npos);
}

}  // namespace orvane::testsupport
