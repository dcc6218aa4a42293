// Real FTP software for tests: a pyftpdlib server (python3-pyftpdlib) on a
// loopback address of the test's choice, and helpers for the files that
// curl and lftp move through it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process/process.h"

namespace orvane::testsupport {

class FtpServer {
 public:
  // Listens on `ip` (port 0) with the user "user" and the password "pass",
  // serving a fresh folder. Throws when it does not start.
  explicit FtpServer(const std::string& ip);
  const std::string& Ip() const { return ip_; }
  std::uint16_t Port() const { return port_; }
  std::string Address() const { return ip_ + ":" + std::to_string(port_); }
  const std::filesystem::path& Root() const { return root_.Path(); }
  // Every command it received and every reply it sent, with the peers'
  // addresses.
  std::string Log() const { return child_.Output(); }

 private:
  std::string ip_;
  TempDir root_;
  Child child_;
  std::uint16_t port_ = 0;
};

// A program's exit status and everything it wrote to standard output and
// error.
struct ToolRun {
  int exit = -1;
  std::string output;
};
// Runs `argv` to its end (killed after `timeout`, exit -1), with standard
// error merged into the output.
ToolRun RunTool(std::vector<std::string> argv,
                std::chrono::milliseconds timeout = std::chrono::seconds(120),
                ChildOptions options = {});

// The FTP clients of the tests speak from this address.
inline constexpr const char* kFtpClientIp = "127.0.0.4";

// curl -v as an FTP client from kFtpClientIp, logged in as user "user",
// with `args` (the URL among them).
ToolRun CurlFtp(const std::vector<std::string>& args);
// curl in one address mode (`mode`, e.g. {"--disable-epsv"}): uploads `file`
// as `name` at `url` (the folder's URL, ending in "/"), downloads it again
// to `back` and lists the folder.
struct CurlRoundTripRuns {
  ToolRun up;
  ToolRun down;
  ToolRun listing;
};
CurlRoundTripRuns CurlRoundTrip(const std::string& url, const std::vector<std::string>& mode,
                                const std::filesystem::path& file, const std::string& name,
                                const std::filesystem::path& back);
// lftp from kFtpClientIp, in passive mode or not, logged in at `url`:
// uploads `file` as `name`, lists the folder and downloads `name` to `back`.
// The output shows the control dialogue ("<--- " before each reply line).
ToolRun LftpRoundTrip(const std::string& url, bool passive, const std::filesystem::path& file,
                      const std::string& name, const std::filesystem::path& back);

// Writes `size` pseudo-random bytes to `path`.
void WriteRandomFile(const std::filesystem::path& path, std::size_t size, std::uint32_t seed);
// The SHA-256 of the file in hexadecimal; empty when it cannot be read.
std::string FileSha256(const std::filesystem::path& path);

}  // namespace orvane::testsupport
