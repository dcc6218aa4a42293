// Runs the built service with N stored AUTO profiles against the gateway
// simulator and reports the time from the process start to the first CONNECT
// the simulator sees, and the process's resident memory from /proc: idle
// (no profiles) and with 1, 10 and 50 channels carrying a connection each.
//
//   bench_startup                       the native build
//   bench_startup <binary> <qemu-user>  another build under user-mode
//                                       emulation, e.g. the device's 32-bit
//                                       ARM one: build-armhf/.../orvane qemu-arm
//
// Under qemu-user the process is the emulator: its own memory (translated
// code, its heap) is not the service's. The guest's memory lies in one window
// of the emulator's address space (-B places it), so only the pages mapped
// there are counted: the service's code and data as the guest touched them.
// Times under emulation are the emulator's, not the device's.
//
// The service runs on the relay cores, the gateway simulator and the peers on
// the endpoint cores (bench/support/cores.h); times taken beside other loads
// need quiet cores.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "../support/cores.h"
#include "support/gatewaysim/gateway_sim.h"
#include "support/peers/peers.h"
#include "support/process/process.h"
#include "support/servicedir/service_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace orvane;
using Clock = std::chrono::steady_clock;

// The guest's window in an emulator's address space: a 32-bit guest's 4 GiB
// at the base given with -B (free on an x86-64 host, which maps its own
// programs far above).
constexpr std::uint64_t kGuestBase = 0x100000000;
constexpr std::uint64_t kGuestSize = 0x100000000;

struct Service {
  std::string binary = ORVANE_BINARY;
  std::string emulator;   // empty: run natively
  std::vector<int> cpus;  // empty: not pinned
};

std::vector<std::string> Command(const Service& service, const testsupport::ServiceDir& dir) {
  std::vector<std::string> argv = dir.Args(service.binary);
  if (!service.emulator.empty()) {
    std::ostringstream base;
    base << "0x" << std::hex << kGuestBase;
    argv.insert(argv.begin(), {service.emulator, "-B", base.str()});
  }
  if (!service.cpus.empty()) {
    argv.insert(argv.begin(), {"taskset", "-c", bench::CpuList(service.cpus)});
  }
  return argv;
}

// Resident memory in KiB: all of it, the process's own (anonymous) pages,
// and pages of mapped files (its code and the shared libraries', which the
// system can drop and read again and shares with other processes).
struct Resident {
  long total = -1;
  long anonymous = -1;
  long file = -1;
};

Resident NativeResidentOf(pid_t pid) {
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

// The pages of the mappings inside the guest's window, from smaps.
Resident GuestResidentOf(pid_t pid) {
  Resident r{0, 0, 0};
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start >= kGuestBase && end <= kGuestBase + kGuestSize;
      continue;
    }
    if (!inside) continue;
    const auto value = [&](const char* key) { return std::stol(line.substr(std::strlen(key))); };
    if (line.rfind("Rss:", 0) == 0) r.total += value("Rss:");
    if (line.rfind("Anonymous:", 0) == 0) r.anonymous += value("Anonymous:");
  }
  r.file = r.total - r.anonymous;
  return r;
}

Resident ResidentOf(const Service& service, pid_t pid) {
  return service.emulator.empty() ? NativeResidentOf(pid) : GuestResidentOf(pid);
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
Run RunWith(const Service& service, int profiles) {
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
  testsupport::Child child(Command(service, dir));
  while (profiles > 0 && Clock::now() - start < 60s) {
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
  // Idle: time to finish starting up (the emulator needs a few seconds).
  if (profiles == 0) std::this_thread::sleep_for(service.emulator.empty() ? 2s : 10s);
  std::this_thread::sleep_for(1s);
  run.resident = ResidentOf(service, child.Pid());
  child.Signal(SIGTERM);
  child.Wait();
  return run;
}

// What each channel adds, in KiB: over idle, and from one channel to `run`'s
// (without the code and tables that the first channel maps in once).
void PrintPerChannel(const Run& idle, const Run& one, const Run& run) {
  if (run.connected <= 1 || idle.resident.total < 0 || one.connected != 1) return;
  const auto per = [](long more, long less, int channels) { return (more - less) / channels; };
  std::cout << "; per channel over idle "
            << per(run.resident.total, idle.resident.total, run.connected) << " KiB (anonymous "
            << per(run.resident.anonymous, idle.resident.anonymous, run.connected)
            << "), over one channel "
            << per(run.resident.total, one.resident.total, run.connected - 1) << " KiB (anonymous "
            << per(run.resident.anonymous, one.resident.anonymous, run.connected - 1) << ")";
}

}  // namespace

int main(int argc, char** argv) {
  Service service;
  if (argc == 3) {
    service.binary = argv[1];
    service.emulator = argv[2];
  } else if (argc != 1) {
    std::cerr << "usage: bench_startup [<service binary> <qemu-user emulator>]\n";
    return 2;
  }
  const bench::Cores cores = bench::Cores::Choose();
  service.cpus = cores.relay;
  bench::PinThisThread(cores.endpoints);
  std::cout << "cores: " << cores.Describe() << "; the service runs on the relay cores\n";
  const Run idle = RunWith(service, 0);
  std::cout << "resident memory idle: " << Text(idle.resident) << "\n";
  Run one;
  for (int n : {1, 10, 50}) {
    const Run run = RunWith(service, n);
    if (n == 1) one = run;
    std::cout << n << " AUTO profiles: first CONNECT after " << run.firstConnectMs << " ms, "
              << run.connected << " channels up, resident " << Text(run.resident);
    if (n == 50) PrintPerChannel(idle, one, run);
    std::cout << "\n";
  }
}
