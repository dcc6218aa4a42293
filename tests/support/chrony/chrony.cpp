#include "support/chrony/chrony.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <vector>

namespace orvane::testsupport::chrony {
namespace {

// chronyd lives in /usr/sbin, which a user's PATH may not hold, or where
// scripts/setup.sh unpacked Debian's package into the checkout.
std::string Chronyd() {
  for (const std::filesystem::path& candidate :
       {std::filesystem::path("/usr/sbin/chronyd"),
        std::filesystem::path(ORVANE_SOURCE_DIR) / ".unpacked/chrony/usr/sbin/chronyd"}) {
    if (std::filesystem::exists(candidate)) return candidate.string();
  }
  return "chronyd";
}

// As root chronyd would drop to its own system user, who cannot write into
// the test's folder: it stays root. Under another user it must be told not
// to insist on root.
std::string PrivilegeOption() { return ::geteuid() == 0 ? "-uroot" : "-U"; }

}  // namespace

std::uint16_t FreeUdpPort(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  socklen_t len = sizeof at;
  const bool ok = fd >= 0 && ::inet_pton(AF_INET, address.c_str(), &at.sin_addr) == 1 &&
                  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("no free UDP port on " + address);
  return ntohs(at.sin_port);
}

Server::Server() : port_(FreeUdpPort("127.0.0.1")) {
  // "local" serves the own clock without any source; -x leaves the clock
  // alone; "bindcmdaddress /" and "cmdport 0" open no command socket.
  child_ = std::make_unique<Child>(
      std::vector<std::string>{Chronyd(), "-d", "-x", PrivilegeOption(),
                               "port " + std::to_string(port_), "bindaddress 127.0.0.1",
                               "allow 127.0.0.1", "local stratum 8", "cmdport 0",
                               "bindcmdaddress /", "pidfile " + dir_.File("chronyd.pid").string()},
      ChildOptions{.merge_errors = true});
}

Measurement Measure(const std::string& address, std::uint16_t port, std::chrono::seconds limit) {
  TempDir dir;
  // Polled every second: an answer lost while the path is still being set
  // up costs one second, not chrony's usual minute. All requests leave from
  // one port, since an NTP bridge answers the latest sender.
  Child client({Chronyd(), "-Q", PrivilegeOption(), "-t", std::to_string(limit.count()),
                "server " + address + " port " + std::to_string(port) + " minpoll 0 maxpoll 0",
                "acquisitionport " + std::to_string(FreeUdpPort("127.0.0.1")), "cmdport 0",
                "bindcmdaddress /", "pidfile " + dir.File("chronyd.pid").string()},
               ChildOptions{.merge_errors = true});
  const auto status = client.Wait(limit + std::chrono::seconds(10));
  Measurement m{std::nullopt, client.Output()};
  std::smatch found;
  if (status == 0 &&
      std::regex_search(m.output, found,
                        std::regex(R"(System clock wrong by (-?[0-9.]+) seconds)"))) {
    m.offsetSeconds = std::stod(found[1].str());
  }
  return m;
}

}  // namespace orvane::testsupport::chrony
