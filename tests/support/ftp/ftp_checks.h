// What every test of FTP through our connectors checks about real FTP
// software: curl's four address modes and lftp moving files to a pyftpdlib
// server and back, and the addresses each side saw. The checks report
// through gtest; call them inside ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/ftp/ftp_peers.h"

namespace orvane::testsupport {

// A curl address mode: the command it makes curl send for the data
// connections, and the options that choose it.
struct CurlAddressMode {
  const char* command;
  std::vector<std::string> args;
};
// EPSV, PASV, EPRT and PORT, the active ones from kFtpClientIp.
const std::vector<CurlAddressMode>& CurlAddressModes();

// What a failed transfer shows beside the tool's own output (e.g. the
// connector's log); may be empty.
using FailureContext = std::function<std::string()>;

// CurlRoundTrip of `file` as `name` in `mode` at `url`, which reaches
// `server`: both copies have the file's SHA-256, the listing names it, the
// server received the mode's command, and the client never met the server.
void ExpectCurlRoundTrip(const FtpServer& server, const std::string& url,
                         const CurlAddressMode& mode, const std::filesystem::path& file,
                         const std::string& name, const std::filesystem::path& back,
                         const FailureContext& context = {});

// LftpRoundTrip of `file` as "lftp.bin" at `url`, which reaches `server`,
// in passive mode and in active mode: both copies have the file's SHA-256,
// the listing names it, and the feature list came through as a multi-line
// reply.
void ExpectLftpRoundTrips(const FtpServer& server, const std::string& url,
                          const std::filesystem::path& file, const std::filesystem::path& back,
                          const FailureContext& context = {});

// The server met the connector beside it only: neither the client's
// address nor its PORT form is in its log.
void ExpectServerNeverMetClient(const FtpServer& server);

}  // namespace orvane::testsupport
