// Benchmark plumbing: the cores of a benchmark's relay under test and of its
// endpoints, picked from the allowed cores, and thread pinning.
#pragma once

#include <string>
#include <vector>

namespace orvane::bench {

// The cores of the endpoints (sources, sinks, TLS far sides) and the cores of
// the relay under test (our I/O threads, socat, the stunnel client; the whole
// program where there are no endpoints). Each from its variable,
// ORVANE_BENCH_RELAY_CPUS and ORVANE_BENCH_ENDPOINT_CPUS ("2,3"), else the
// second allowed core for the relay and the third and fourth for the
// endpoints. Empty on a machine with fewer than three cores and no variables:
// nothing is pinned then. Ratios taken beside other loads need quiet cores.
struct Cores {
  std::vector<int> endpoints;
  std::vector<int> relay;
  bool relayFromEnvironment = false;
  bool endpointsFromEnvironment = false;
  static Cores Choose();
  // "relay on cpu 1 (ORVANE_BENCH_RELAY_CPUS), endpoints on cpu 2,3 (default)"
  std::string Describe() const;
};

// Pins the calling thread; threads and processes it starts later inherit it.
void PinThisThread(const std::vector<int>& cpus);

// "2,3": the list as taskset takes it.
std::string CpuList(const std::vector<int>& cpus);

}  // namespace orvane::bench
