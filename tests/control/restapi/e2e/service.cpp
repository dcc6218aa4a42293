/*
 * Runs the built service as a child process in a temporary folder and talks to it. The constructor
 * writes the folders and a properties file, starts ORVANE_BINARY, and reads the address it bound
 * from its output. Send runs curl once per request and parses the head and body files curl writes,
 * while RawExchange sends raw bytes on a socket. The destructor sends SIGTERM and waits, so each
 * Service stops its process when it goes out of scope.
 */
#include "service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace orvane {

namespace fs = std::filesystem;
using testsupport::Child;
using testsupport::ReadFile;
using testsupport::WriteFile;

Service::Service(const ServiceSetup& setup) {
  for (const char* dir : {"profiles", "keyStore", "db", "secondary"}) {
    fs::create_directories(tmp_.Path() / dir);
  }
  // The gateway pool file is written only when a test supplies certificates.
  if (!setup.gateway_pool.empty())
    WriteFile(tmp_.Path() / "keyStore/gwcerts.pem", setup.gateway_pool);
  // Port 0 lets the system pick a free port, which is why the constructor reads the real address
  // from the output. The test's own lines are appended after the fixed ones.
  WriteFile(tmp_.Path() / "primary/orvane.properties",
            "server.host=127.0.0.1\nserver.port=0\n"
            "communicationProfile.path=" +
                Dir("profiles") + "\n" + "cert.store.path=" + Dir("keyStore") + "\n" +
                "cert.store.password=secret-of-the-test-42\n" + "logbook.path=" + Dir("db") +
                "/logbooks.data\n" + "logging.filename=" + Dir("trace") + "/orvane.log\n" +
                "smgw.ip.address=127.0.0.1\nntp.address=127.0.0.1:0\n" + "deviceid.value=E2E-1\n" +
                setup.properties);
  child_.emplace(std::vector<std::string>{ORVANE_BINARY, "--config", Dir("primary"),
                                          "--secondary-config", Dir("secondary")},
                 testsupport::ChildOptions{.merge_errors = true});
  // If the ready line never appears, the thrown error carries all the child's output for
  // diagnosis.
  if (!child_->WaitForOutput("Serving orvane at http://")) {
    throw std::runtime_error("the service does not serve:\n" + child_->Output());
  }
  std::smatch match;
  const std::string output = child_->Output();
  if (!std::regex_search(output, match,
                         std::regex(R"(Serving orvane at http://([0-9.]+:[0-9]+))"))) {
    throw std::runtime_error("no address in:\n" + output);
  }
  base_ = "http://" + match[1].str();
  port_ =
      static_cast<std::uint16_t>(std::stoi(match[1].str().substr(match[1].str().find(':') + 1)));
}

// A constructed Service always has child_ emplaced, because the constructor throws otherwise and
// then the destructor does not run.
Service::~Service() {
  child_->Signal(SIGTERM);
  child_->Wait();
}

Reply Service::Send(const std::string& method, const std::string& path,
                    const std::vector<std::string>& headers,
                    const std::optional<std::string>& body) {
  const fs::path head_file = Scratch("head.txt"), body_file = Scratch("body.bin");
  // Earlier files are removed so that a request curl writes nothing for cannot pick up the
  // previous reply.
  fs::remove(head_file);
  fs::remove(body_file);
  // -D writes the answer's head to a file; -sS hides progress but still prints errors.
  std::vector<std::string> argv = {"curl", "-sS", "--path-as-is", "-D", head_file.string()};
  if (method == "HEAD") {
    // curl reads no body after the head of a HEAD answer.
    argv.insert(argv.end(), {"--head", "-o", "/dev/null"});
  } else {
    argv.insert(argv.end(), {"-o", body_file.string(), "-X", method});
  }
  for (const auto& header : headers) argv.insert(argv.end(), {"-H", header});
  if (body) {
    WriteFile(Scratch("request.bin"), *body);
    argv.insert(argv.end(), {"--data-binary", "@" + Scratch("request.bin").string()});
  }
  argv.push_back(base_ + path);
  Child curl(argv);
  EXPECT_EQ(curl.Wait(), 0) << curl.Errors();
  Reply reply;
  std::istringstream head(fs::exists(head_file) ? ReadFile(head_file) : std::string());
  std::string line;
  // curl writes the head of an interim 100 answer too: keep the last head.
  while (std::getline(head, line)) {
    // Head lines end with CRLF; the CR is dropped before the line is parsed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("HTTP/")) {
      // The three digits after the first space are the status; "HTTP/1.1 204 No Content" gives
      // 204.
      reply.status = static_cast<unsigned>(std::stoul(line.substr(line.find(' ') + 1, 3)));
      // A new status line starts a new head, so headers of an earlier interim head are dropped.
      reply.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // Names are lower-cased so that Reply::Header lookups work with lower-case names whatever
      // case the server used.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers.emplace(name, line.substr(line.find_first_not_of(' ', colon + 1)));
    }
  }
  reply.body = fs::exists(body_file) ? ReadFile(body_file) : std::string();
  return reply;
}

std::string RawExchange(std::uint16_t port, const std::string& bytes,
                        std::chrono::seconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  timeval limit{static_cast<time_t>(timeout.count()), 0};
  // The receive timeout bounds each recv wait, so a server that stays silent ends the loop below
  // with whatever has arrived.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buffer[65536];
    // The loop ends when recv returns 0 because the server closed, or -1 on a timeout or error.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, n);
  }
  ::close(fd);
  return received;
}

}  // namespace orvane
