// The main of a Google Benchmark program: runs it on the relay cores
// (bench/support/cores.h; the program is the system under test) and names
// them in the report's context, so every figure says where it was taken.
//
//   int main(int argc, char** argv) { return orvane::bench::PinnedMain(argc, argv); }
#pragma once

#include <benchmark/benchmark.h>

#include "cores.h"

namespace orvane::bench {

inline int PinnedMain(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Cores cores = Cores::Choose();
  PinThisThread(cores.relay);
  benchmark::AddCustomContext("cores",
                              cores.Describe() + "; the benchmarks run on the relay cores");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace orvane::bench
