// Run: cmake --build <build> --target bench_json_body && <build>/bench/json/bench_json_body
//
// A saveProfile body of just under the 1 MiB the control channel takes, in
// each shape that makes a JSON reader work hard, decoded as the binding does
// it: the body reader, the record's decoding and its validation. Each must be
// decoded, or refused, within 50 ms. Each shape comes twice: /1 fills the
// whole size with its items (the reader refuses those with more values than
// kMaxJsonValues), /0 holds as many items as the reader takes and a text
// fills the rest, the costliest body that is decoded. The decoding thread
// is pinned to one core (ORVANE_BENCH_RELAY_CPUS, else the second allowed
// core); on a busy machine repeat and interleave the shapes:
//   bench_json_body --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>

#include "../support/cores.h"
#include "control/models/communication_profile.h"
#include "control/models/validation.h"
#include "control/restapi/operations/binder.h"

namespace {

using orvane::control::models::CommunicationProfile;
using orvane::control::models::FormatRegistry;
namespace ops = orvane::control::restapi::operations;

// Room below the cap for the profile's own members and the closing brackets.
constexpr std::size_t kFill = ops::kMaxBodyBytes - 1024;

constexpr const char* kProfileMembers =
    R"("han_peer":{"dest_address":"tcp://127.0.0.23:8007","ext_cert":"AUTO","int_cert":"me"},)"
    R"("local_peer":{"dest_address":"tcp://127.0.0.1:8008"},"name":"p1","retry_times":[5],)"
    R"("start_type":"MUX_AUTO")";
// What the profile's own members count towards the bound, with some room.
constexpr std::size_t kProfileValues = 100;

struct Shape {
  const char* name;
  const char* open;  // after the profile's members and a ","
  std::function<std::string(int)> item;
  std::size_t valuesPerItem;  // the item's values with the "," before it
  const char* close;
};

// The items until the body is full or, `withinBound`, until one more item
// would pass the bound; then a text fills the rest.
std::string Body(const Shape& shape, bool withinBound) {
  std::string body = std::string("{") + kProfileMembers + "," + shape.open;
  std::size_t values = kProfileValues;
  for (int i = 0; body.size() < kFill; ++i) {
    values += shape.valuesPerItem;
    if (withinBound && values > ops::kMaxJsonValues) break;
    body += (i > 0 ? "," : "") + shape.item(i);
  }
  body += shape.close;
  if (body.size() < kFill) body += ",\"padding\":\"" + std::string(kFill - body.size(), 'p') + "\"";
  return body + "}";
}

const Shape kShapes[] = {
    {"members_of_one_object", "", [](int i) { return "\"k" + std::to_string(i) + "\":0"; }, 1, ""},
    {"objects_in_a_list", R"("mux_profiles":[)",
     [](int i) {
       return R"({"cls_id":")" + std::to_string(i) +
              R"(","cls_type":"t","conn_type":"PASSIVE","dest_address":"tcp://127.0.0.1:9"})";
     },
     5, "]"},
    {"numbers_in_a_list", R"("x":[)", [](int) { return std::string("5"); }, 1, "]"},
    {"one_text_of_escapes", R"("x":")", [](int) { return std::string("\\u00e4\\n"); }, 0, "\""},
    // The profile's object and the list count towards the depth limit of 64.
    {"nesting_to_the_limit", R"("x":[)",
     [](int) { return std::string(62, '[') + std::string(62, ']'); }, 63, "]"},
    {"long_shared_keys", "",
     [](int i) { return "\"" + std::string(1000, 'k') + std::to_string(i) + "\":0"; }, 1, ""},
};

void BM_DecodeBody(benchmark::State& state) {
  const Shape& shape = kShapes[state.range(0)];
  const std::string body = Body(shape, state.range(1) == 0);
  const ops::Consumer consumer = ops::JSONConsumer();
  bool refused = false;
  for (auto _ : state) {
    auto json = consumer(body);
    refused = !json;
    if (refused) continue;
    auto record = CommunicationProfile::FromJson(*json);
    if (record) benchmark::DoNotOptimize(record->Validate(FormatRegistry::Default()));
  }
  state.SetLabel(std::string(shape.name) + (refused ? " (refused)" : ""));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeBody)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kShapes) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const auto cores = orvane::bench::Cores::Choose();
  orvane::bench::PinThisThread(cores.relay);
  std::printf("decoding on cpu %s\n",
              cores.relay.empty() ? "(not pinned)" : orvane::bench::CpuList(cores.relay).c_str());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
