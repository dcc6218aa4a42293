// What the relay benchmark needs from the machine: pinned cores
// (bench/support/cores.h), the CPU time of our I/O threads, resident memory
// from /proc and comparator processes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "../support/cores.h"

namespace orvane::bench::relay {

using bench::Cores;
using bench::CpuList;
using bench::PinThisThread;

// Nanoseconds on a CPU so far and voluntary context switches (each a sleep
// and a wake-up), summed over the threads of `pid` named `name` (every thread
// when empty; platform::iopool names its threads "orvane-io").
struct ThreadTimes {
  long long cpuNs = 0;
  long long switches = 0;
};
ThreadTimes ThreadsOf(pid_t pid, const std::string& name = {});

// VmRSS of a process in KiB (0 when it cannot be read).
long ResidentKiB(pid_t pid);

// A child process, started through `taskset` when `cpus` is not empty.
// Finish ends it and gives its CPU seconds (user + system).
class Child {
 public:
  Child(std::vector<std::string> argv, const std::vector<int>& cpus = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  double Finish();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

double Median(std::vector<double> values);

}  // namespace orvane::bench::relay
