/*
 * Starts openssl s_server on a kernel-chosen loopback port, with standard input piped and standard
 * error merged into its output. It then parses the port from the server's ACCEPT line and throws
 * if the line never appears or holds no port.
 */
#include "support/tls/openssl_server.h"

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

namespace orvane::support::tls {

namespace {
std::vector<std::string> ServerArgs(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}
}  // namespace

OpensslServer::OpensslServer(const std::vector<std::string>& args)
    : process(ServerArgs(args), {.input_pipe = true, .merge_errors = true}) {
  if (!process.WaitForOutput("ACCEPT", std::chrono::seconds(10))) {
    throw std::runtime_error("openssl s_server did not start: " + process.Output());
  }
  // The output may arrive in pieces: wait for the end of the ACCEPT line.
  std::smatch match;
  const std::regex accept_line("ACCEPT 127\\.0\\.0\\.1:([0-9]+)\\r?\\n");
  // Polls up to 200 times at 10 ms, about 2 seconds, until the ACCEPT line ends in its newline, so
  // that a port such as 4433 is not read half-printed as 44.
  for (int i = 0; i < 200; ++i) {
    const std::string output = process.Output();
    if (std::regex_search(output, match, accept_line)) {
      port = static_cast<unsigned short>(std::stoi(match[1]));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("openssl s_server printed no port: " + process.Output());
}

}  // namespace orvane::support::tls
