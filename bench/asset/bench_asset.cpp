// Run: cmake --build <build> --target bench_asset && <build>/bench/asset/bench_asset
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <vector>

#include "../support/pinned_main.h"
#include "control/restapi/asset/embedded_files.h"
#include "control/restapi/asset/file_server.h"

namespace {

using namespace orvane;
namespace http = platform::http::beast_http;
using control::restapi::asset::EmbeddedFiles;
using control::restapi::asset::ServeFile;

constexpr const char* kBundle = "/ui/js/chunk-vendors.js";

platform::http::Request Get(const char* target) {
  return platform::http::Request(http::verb::get, target, 11);
}

// An answer as the server writes it: one piece of its body at a time.
struct Writing {
  platform::http::Response response;
  std::string piece;
  bool more = true;
};

// Hands the next piece of the answer to the "socket"; false once it is done.
bool WriteSome(Writing& writing, std::size_t& bytes) {
  if (!writing.more) return false;
  static boost::asio::io_context io;
  auto& source = *std::get<std::unique_ptr<platform::http::BodySource>>(writing.response.body);
  boost::asio::co_spawn(io, source.Next(writing.piece), [&](std::exception_ptr e, bool more) {
    if (e) std::rethrow_exception(e);
    writing.more = more;
  });
  io.run();
  io.restart();
  bytes += writing.piece.size();
  return true;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_ServeBundle(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    Writing writing{ServeFile(EmbeddedFiles(), Get(kBundle)), {}, true};
    while (WriteSome(writing, bytes)) {
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ServeBundle)->Unit(benchmark::kMillisecond);

// 20 answers of the bundle written side by side, a piece of each in turn, as
// a server with 20 clients would; reports the most heap in use meanwhile.
void BM_Serve20AtOnce(benchmark::State& state) {
  constexpr int kClients = 20;
  std::size_t bytes = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = HeapInUse();
    std::vector<Writing> answers;
    for (int i = 0; i < kClients; ++i)
      answers.push_back({ServeFile(EmbeddedFiles(), Get(kBundle)), {}, true});
    for (bool more = true; more;) {
      more = false;
      for (auto& answer : answers) more = WriteSome(answer, bytes) || more;
      peak = std::max(peak, HeapInUse() - base);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["heap_peak_KiB"] = static_cast<double>(peak) / 1024;
  state.counters["heap_per_answer_KiB"] = static_cast<double>(peak) / 1024 / kClients;
}
BENCHMARK(BM_Serve20AtOnce)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::bench::PinnedMain(argc, argv); }
