// Runs the built service with N stored AUTO profiles against the gateway
// simulator and reports the time from the process start to the first CONNECT
// the simulator sees, and the process's resident memory from /proc: idle
// (no profiles) and with 50 channels carrying a connection each.
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "support/gatewaysim/gateway_sim.h"
#include "support/peers/peers.h"
#include "support/process/process.h"
#include "support/servicedir/service_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace orvane;
using Clock = std::chrono::steady_clock;

// Resident memory in KiB: all of it, the process's own (anonymous) pages,
// and pages of mapped files (its code and the shared libraries', which the
// system can drop and read again and shares with other processes).
struct Resident {
  long total = -1;
  long anonymous = -1;
  long file = -1;
};

Resident ResidentOf(pid_t pid) {
  Resident r;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    const auto value = [&](const char* key) { return std::stol(line.substr(std::strlen(key))); };
    if (line.rfind("VmRSS:", 0) == 0) r.total = value("VmRSS:");
    if (line.rfind("RssAnon:", 0) == 0) r.anonymous = value("RssAnon:");
    if (line.rfind("RssFile:", 0) == 0) r.file = value("RssFile:");
  }
  return r;
}

std::string Text(const Resident& r) {
  return std::to_string(r.total) + " KiB (anonymous " + std::to_string(r.anonymous) +
         ", file-backed " + std::to_string(r.file) + ")";
}

struct Run {
  double firstConnectMs = -1;
  Resident resident;
  int connected = 0;
};

// One run of the service with `profiles` AUTO profiles; waits until each has
// its local connection (or 60 s) before reading the memory.
Run RunWith(int profiles) {
  testsupport::ServiceDir dir;
  testsupport::gatewaysim::GatewaySim gateway;
  testsupport::peers::EchoServer han;
  testsupport::peers::Listener local;
  for (int i = 0; i < profiles; ++i) {
    dir.AddAutoProfile("p" + std::to_string(i), han.Port(), local.Port());
  }
  dir.WriteProperties(gateway.Port(), "logging.level=error\n");

  Run run;
  const auto start = Clock::now();
  testsupport::Child child(dir.Args(ORVANE_BINARY));
  while (Clock::now() - start < 60s) {
    if (gateway.Connections() > 0 && !gateway.Latest().connect_request.empty()) {
      run.firstConnectMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  std::vector<boost::asio::ip::tcp::socket> held;
  while (static_cast<int>(held.size()) < profiles) {
    auto s = local.Accept(60s);
    if (!s) break;
    held.push_back(std::move(*s));
  }
  run.connected = static_cast<int>(held.size());
  if (profiles == 0) std::this_thread::sleep_for(2s);
  std::this_thread::sleep_for(1s);
  run.resident = ResidentOf(child.Pid());
  child.Signal(SIGTERM);
  child.Wait();
  return run;
}

}  // namespace

int main() {
  const Run idle = RunWith(0);
  std::cout << "resident memory idle: " << Text(idle.resident) << "\n";
  for (int n : {1, 10, 50}) {
    const Run run = RunWith(n);
    std::cout << n << " AUTO profiles: first CONNECT after " << run.firstConnectMs << " ms, "
              << run.connected << " channels up, resident " << Text(run.resident);
    if (n == 50 && run.connected > 0 && idle.resident.total > 0) {
      std::cout << "; per channel " << (run.resident.total - idle.resident.total) / run.connected
                << " KiB, anonymous "
                << (run.resident.anonymous - idle.resident.anonymous) / run.connected << " KiB";
    }
    std::cout << "\n";
  }
}
