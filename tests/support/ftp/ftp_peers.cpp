/*
 * Starts real FTP peers as child processes. FtpServer runs the pyftpdlib script on an address,
 * serving a fresh root folder, and reads its port from the script's "LISTEN" line. RunTool runs
 * any tool with its error stream merged and a time limit. CurlFtp and LftpRoundTrip drive curl and
 * lftp bound to kFtpClientIp. CurlRoundTrip chains upload, download and listing, with the download
 * run only after a successful upload. WriteRandomFile and FileSha256 make and hash the files that
 * are moved.
 */
#include "support/ftp/ftp_peers.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

namespace orvane::testsupport {

FtpServer::FtpServer(const std::string& ip)
    : ip_(ip),
      // Debian's pyftpdlib belongs to the system's own interpreter.
      child_(
          {"/usr/bin/python3", std::string(ORVANE_SOURCE_DIR) + "/tests/support/ftp/ftp_server.py",
           ip, root_.Path().string()},
          {.merge_errors = true}) {
  // Waits until the output holds "LISTEN "; if it never does, the exception carries what the
  // script printed.
  if (!child_.WaitForOutput("LISTEN ")) {
    throw std::runtime_error("the FTP server did not start: " + child_.Output());
  }
  auto out = child_.Output();
  // stoi reads the digits after "LISTEN " and stops at the first other character: "LISTEN 2121\n"
  // gives 2121.
  port_ = static_cast<std::uint16_t>(std::stoi(out.substr(out.find("LISTEN ") + 7)));
}

ToolRun RunTool(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                ChildOptions options) {
  // Forced on, so that the output always holds both streams for failure messages.
  options.merge_errors = true;
  Child child(std::move(argv), std::move(options));
  auto status = child.Wait(timeout);
  // A tool that does not end within the timeout gets exit -1.
  return {status ? *status : -1, child.Output()};
}

ToolRun CurlFtp(const std::vector<std::string>& args) {
  // -v prints the control dialogue. curl's own 300-second limit ends before the 320-second wait
  // does.
  std::vector<std::string> argv = {"curl",        "-v",         "-sS", "--max-time", "300",
                                   "--interface", kFtpClientIp, "-u",  "user:pass"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool(argv, std::chrono::seconds(320));
}

CurlRoundTripRuns CurlRoundTrip(const std::string& url, const std::vector<std::string>& mode,
                                const std::filesystem::path& file, const std::string& name,
                                const std::filesystem::path& back) {
  auto curl = [&](std::vector<std::string> args) {
    // The mode's options come before the per-call arguments.
    args.insert(args.begin(), mode.begin(), mode.end());
    return CurlFtp(args);
  };
  CurlRoundTripRuns runs;
  runs.up = curl({"-T", file.string(), url + name});
  // The download runs only when the upload exited 0; the listing is tried when down.exit is 0.
  if (runs.up.exit == 0) runs.down = curl({"-o", back.string(), url + name});
  if (runs.down.exit == 0) runs.listing = curl({url});
  return runs;
}

ToolRun LftpRoundTrip(const std::string& url, bool passive, const std::filesystem::path& file,
                      const std::string& name, const std::filesystem::path& back) {
  // "debug 5" shows the control dialogue as lftp read it; lftp takes the
  // data address of a 227 reply as it stands, so that a wrong one fails.
  std::string script = std::string("debug 5; set cmd:fail-exit yes; set net:max-retries 1; ") +
                       "set ftp:fix-pasv-address no; " +
                       "set net:timeout 30; set ftp:passive-mode " + (passive ? "on" : "off") +
                       "; set net:socket-bind-ipv4 " + kFtpClientIp +
                       "; set xfer:clobber on; open -u user,pass " + url + "; put " +
                       file.string() + " -o " + name + "; ls; get " + name + " -o " + back.string();
  // lftp keeps its history and transfer log below the home folder: it gets
  // a scratch one, with every folder of its own derived from it.
  const TempDir home;
  // home lives until RunTool has waited for lftp. The unset variables make lftp derive each of its
  // folders from HOME.
  return RunTool({"lftp", "-c", script}, std::chrono::seconds(300),
                 {.env = {{"HOME", home.Path().string()}},
                  .unset = {"LFTP_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                            "XDG_STATE_HOME"}});
}

void WriteRandomFile(const std::filesystem::path& path, std::size_t size, std::uint32_t seed) {
  // The same seed always gives the same bytes.
  std::mt19937 random(seed);
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 16);
  for (std::size_t done = 0; done < size; done += block.size()) {
    for (auto& byte : block) byte = static_cast<char>(random());
    // Whole blocks are generated and the last write is cut short: 100000 bytes are written as
    // 65536 and 34464.
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  }
  // The stream state is checked once, after all the writes.
  if (!out) throw std::runtime_error("could not write " + path.string());
}

std::string FileSha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string.
  if (!in) return "";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> block(1 << 16);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last, partial read sets the fail bit, but gcount still holds the bytes read, so they are
    // hashed too.
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static const char* hex = "0123456789abcdef";
  std::string text;
  // Two lowercase hex digits per byte: 64 characters for SHA-256.
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

}  // namespace orvane::testsupport
