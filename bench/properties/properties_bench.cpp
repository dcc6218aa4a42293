// Run: cmake --build <build> --target bench_properties && <build>/bench/properties/bench_properties
#include <benchmark/benchmark.h>

#include <string>

#include "../support/pinned_main.h"
#include "platform/properties/properties.h"

namespace {

using namespace orvane::platform::properties;

// A file of `keys` settings, every tenth one referring to the key before it.
std::string LargeFile(int keys) {
  std::string text;
  for (int i = 0; i < keys; ++i) {
    text += "group" + std::to_string(i % 97) + ".key" + std::to_string(i) + " = ";
    text += i % 10 == 9 ? "${group" + std::to_string((i - 1) % 97) + ".key" +
                              std::to_string(i - 1) + "}/suffix\n"
                        : "value-" + std::to_string(i) + "\n";
  }
  return text;
}

// Parsing and checking that every value expands, as loading a file does.
void BM_ParseAndVerify(benchmark::State& state) {
  const std::string text = LargeFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto props = Parse(text);
    benchmark::DoNotOptimize(props->Verify());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseAndVerify)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One lookup with expansion in a set of 100,000 keys.
void BM_ExpandedLookup(benchmark::State& state) {
  const auto props = Parse(LargeFile(100000));
  int i = 0;
  for (auto _ : state) {
    i = (i + 7919) % 100000;
    benchmark::DoNotOptimize(
        props->Expanded("group" + std::to_string(i % 97) + ".key" + std::to_string(i)));
  }
}
BENCHMARK(BM_ExpandedLookup);

}  // namespace

int main(int argc, char** argv) { return orvane::bench::PinnedMain(argc, argv); }
