/*
 * Picks the cores for a benchmark's relay and endpoints from the calling thread's allowed set,
 * letting an environment variable override either side, formats them for reports and for taskset,
 * and pins threads to them.
 */
#include "cores.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <sstream>

namespace orvane::bench {
namespace {

std::vector<int> ParseCpus(const char* text) {
  std::vector<int> cpus;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    // Empty items are skipped, so "2,,3" gives {2,3}. std::stoi throws on an item that is not a
    // number.
    if (!item.empty()) cpus.push_back(std::stoi(item));
  }
  return cpus;
}

}  // namespace

Cores Cores::Choose() {
  Cores cores;
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
  }
  // The first allowed core is never chosen by default. Example: allowed {0,1,2,3,4} gives relay
  // {1} and endpoints {2,3}, allowed {0,1,2} gives endpoints {2}, and fewer than three allowed
  // cores leave both sides empty.
  if (allowed.size() >= 3) {
    cores.relay = {allowed[1]};
    cores.endpoints = {allowed[2]};
    if (allowed.size() > 3) cores.endpoints.push_back(allowed[3]);
  }
  // Each variable replaces its own side independently, even where the default left that side
  // empty.
  if (const char* relay = std::getenv("ORVANE_BENCH_RELAY_CPUS")) {
    cores.relay = ParseCpus(relay);
    cores.relayFromEnvironment = true;
  }
  if (const char* endpoints = std::getenv("ORVANE_BENCH_ENDPOINT_CPUS")) {
    cores.endpoints = ParseCpus(endpoints);
    cores.endpointsFromEnvironment = true;
  }
  return cores;
}

std::string Cores::Describe() const {
  auto side = [](const std::vector<int>& cpus, bool fromEnvironment, const char* variable) {
    if (cpus.empty()) return std::string("not pinned");
    return "on cpu " + CpuList(cpus) + " (" + (fromEnvironment ? variable : "default") + ")";
  };
  return "relay " + side(relay, relayFromEnvironment, "ORVANE_BENCH_RELAY_CPUS") + ", endpoints " +
         side(endpoints, endpointsFromEnvironment, "ORVANE_BENCH_ENDPOINT_CPUS");
}

std::string CpuList(const std::vector<int>& cpus) {
  std::string text;
  for (int cpu : cpus) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text;
}

void PinThisThread(const std::vector<int>& cpus) {
  // An empty list leaves the thread's affinity unchanged.
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace orvane::bench
