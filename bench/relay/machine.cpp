/*
 * Reads per-thread CPU time, voluntary context switches and resident memory from /proc, and starts
 * comparator processes with their stderr sent to /dev/null. Finish reaps a child for its CPU
 * seconds and sets pid_ to -1, so an explicit Finish followed by the destructor signals and waits
 * only once.
 */
#include "machine.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace orvane::bench::relay {

ThreadTimes ThreadsOf(pid_t pid, const std::string& name) {
  ThreadTimes total;
  std::error_code ec;
  auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream commFile(task.path() / "comm");
    std::string comm;
    std::getline(commFile, comm);
    // An empty name counts every thread; getline drops comm's trailing newline before the
    // comparison.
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
        // 24 is the length of "voluntary_ctxt_switches:"; strtoll skips the spaces that follow it.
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
    // 6 is the length of "VmRSS:"; strtol stops at the " kB" suffix.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

Child::Child(std::vector<std::string> argv, const std::vector<int>& cpus) {
  if (!cpus.empty()) argv.insert(argv.begin(), {"taskset", "-c", CpuList(cpus)});
  std::vector<char*> args;
  // args points into argv's strings, which stay alive until the spawn below.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The comparators' own log lines would drown the figures.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawnp searches PATH for args[0], which is taskset when cores were given.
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
  // wait4 blocks until the child exits and fills usage with its user and system time.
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
  // For {4,1,3,2}, the sorted values are 1,2,3,4 and mid is 2, giving (2+3)/2 = 2.5; for three
  // values, values[1] is returned.
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace orvane::bench::relay
