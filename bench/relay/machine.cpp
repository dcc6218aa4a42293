#include "machine.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace orvane::bench::relay {
namespace {

std::vector<int> ParseCpus(const char* text) {
  std::vector<int> cpus;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) cpus.push_back(std::stoi(item));
  }
  return cpus;
}

std::string Join(const std::vector<int>& cpus) {
  std::string text;
  for (int cpu : cpus) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text;
}

}  // namespace

Cores Cores::Choose() {
  Cores cores;
  const char* endpoints = std::getenv("ORVANE_BENCH_ENDPOINT_CPUS");
  const char* relay = std::getenv("ORVANE_BENCH_RELAY_CPUS");
  if (endpoints && relay) {
    cores.endpoints = ParseCpus(endpoints);
    cores.relay = ParseCpus(relay);
    return cores;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
  }
  if (allowed.size() < 3) return cores;
  cores.relay = {allowed[1]};
  cores.endpoints = {allowed[2]};
  if (allowed.size() > 3) cores.endpoints.push_back(allowed[3]);
  return cores;
}

std::string Cores::Describe() const {
  if (relay.empty()) return "not pinned (fewer than three cores)";
  return "relay on cpu " + Join(relay) + ", endpoints on cpu " + Join(endpoints);
}

void PinThisThread(const std::vector<int>& cpus) {
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

ThreadTimes ThreadsOf(pid_t pid, const std::string& name) {
  ThreadTimes total;
  std::error_code ec;
  auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream commFile(task.path() / "comm");
    std::string comm;
    std::getline(commFile, comm);
    if (!name.empty() && comm != name) continue;
    // The first field of schedstat: time spent on a CPU, in nanoseconds.
    std::ifstream stat(task.path() / "schedstat");
    long long ns = 0;
    stat >> ns;
    total.cpuNs += ns;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        total.switches += std::strtoll(line.c_str() + 24, nullptr, 10);
      }
    }
  }
  return total;
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

Child::Child(std::vector<std::string> argv, const std::vector<int>& cpus) {
  if (!cpus.empty()) argv.insert(argv.begin(), {"taskset", "-c", Join(cpus)});
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The comparators' own log lines would drown the figures.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
}

double Child::Finish() {
  if (pid_ <= 0) return 0;
  kill(pid_, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(pid_, &status, 0, &usage);
  pid_ = -1;
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

Child::~Child() { Finish(); }

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace orvane::bench::relay
