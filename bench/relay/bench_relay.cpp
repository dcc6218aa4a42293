// Relay benchmark: pushes a fixed amount of bytes from a local source through
// a relay to a sink on loopback, for our relays and for the programs a user
// would pick instead (socat for plain TCP, a stunnel client for TLS), run in
// turn, several rounds, with the relay and the endpoints on separate pinned
// cores. Prints every run, then per pair the median throughput ratio with
// its range and the CPU per MB of each (the relay's CPU only: our I/O
// threads from the pool's start, the comparator's process from when it
// listens) and of the TLS far side. socat gets the same buffer as our copy
// tasks (connector::kCopyPiece). Both TLS clients and the gateway path end at
// the same lean in-process TLS far side (bench/support/tls_far_side.h), a
// default OpenSSL server. Our channels carry the TLS contexts that the
// service builds, so they negotiate what ships (the suite and the group each
// run prints); the stunnel client offers the same. The "GCM" runs offer
// AES-GCM alone, on both sides, beside them. On a shared machine wall-clock
// figures are noisy; the CPU per MB is the steadier figure, and larger runs
// (512 MB) leave the fixed costs (handshakes) out of it.
//
//   build/bench/relay/bench_relay [megabytes per run] [rounds] [only]   (64, 5)
//   (`only`: the relays whose name contains it, e.g. "gateway", for profiling)
//   build/bench/relay/bench_relay --memory [connections ...]     (100 500)
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../support/client_tls.h"
#include "../support/service_tls.h"
#include "../support/tls_far_side.h"
#include "connector/connector.h"
#include "connector/relay.h"
#include "connector/tcp_handler.h"
#include "machine.h"
#include "memory.h"
#include "peers.h"
#include "platform/iopool/io_pool.h"
#include "platform/log/logger.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace orvane;
using namespace orvane::bench::relay;

// Our relays run on the production I/O pool with the thread count of the
// service.
constexpr unsigned kIoThreads = 2;

struct Run {
  double mbPerSecond = 0;
  double cpuMsPerMb = 0;
  double switchesPerMb = 0;
  // The far side that terminates TLS (stunnel's server, the gateway
  // stand-in): its CPU per MB and its share of one core over the run, which
  // near 1 says that the far side, not the relay, set the pace.
  double farCpuMsPerMb = 0;
  double farBusy = 0;
  double seconds = 0;
  std::string negotiated;  // the far side's suite and group

  Run& WithFarSide(const bench::TlsFarSide& farSide) {
    double cpuSeconds = farSide.CpuSeconds();
    farCpuMsPerMb = cpuSeconds * 1000 / (mbPerSecond * seconds);
    farBusy = cpuSeconds / seconds;
    negotiated = farSide.Negotiated();
    return *this;
  }
};

Run Figures(std::size_t total, Clock::duration elapsed, double cpuSeconds, long long switches) {
  double mb = total / 1048576.0;
  double seconds = std::chrono::duration<double>(elapsed).count();
  Run run;
  run.mbPerSecond = mb / seconds;
  run.cpuMsPerMb = cpuSeconds * 1000 / mb;
  run.switchesPerMb = switches / mb;
  run.seconds = seconds;
  return run;
}

// A comparator's figures from `atStart`, taken once it listened: its start-up
// (about 30 ms of CPU for stunnel, half a millisecond per MB of a 64 MB run)
// is left out, as our process's is. Its handshake is counted, as ours is.
Run MeasureChild(std::size_t total, Clock::duration elapsed, Child& child,
                 const ThreadTimes& atStart) {
  ThreadTimes now = ThreadsOf(child.Pid());
  child.Finish();
  return Figures(total, elapsed, (now.cpuNs - atStart.cpuNs) / 1e9,
                 now.switches - atStart.switches);
}

// The production pool, its threads pinned to the relay's cores; their CPU
// time is counted from here on.
struct OurPool {
  explicit OurPool(const Cores& cores) : pool(StartPinned(cores)), atStart(Now()) {}
  static unsigned StartPinned(const Cores& cores) {
    PinThisThread(cores.relay);
    return kIoThreads;
  }
  Run Measure(std::size_t total, Clock::duration elapsed) const {
    ThreadTimes now = Now();
    return Figures(total, elapsed, (now.cpuNs - atStart.cpuNs) / 1e9,
                   now.switches - atStart.switches);
  }
  static ThreadTimes Now() { return ThreadsOf(getpid(), "orvane-io"); }

  platform::iopool::IoPool pool;
  ThreadTimes atStart;
};

// The TLS contexts of a run: the service's own, or AES-GCM alone (plain
// relays have none).
enum class Suites { kService, kGcm };

// Our plain relay: the handler between a dialled source and a TCP CLS
// connection to the sink.
Run OurPlainRelay(const Cores& cores, std::size_t total, Suites) {
  Sink sink(total);
  DialledSource source(total);
  Run run;
  {
    OurPool ours(cores);
    PinThisThread(cores.endpoints);
    auto strand = asio::make_strand(ours.pool.Executor());
    auto cls = std::make_shared<tcp::socket>(strand);
    cls->connect(tcp::endpoint(asio::ip::address_v4::loopback(), sink.Port()));
    cls->set_option(tcp::no_delay(true));
    auto handler = std::make_shared<connector::TCPClsChannelHandler>(
        strand, "127.0.0.1", source.Port(), platform::log::Root());
    asio::co_spawn(strand, handler->HandleConnection(platform::stream::FromTcp(cls)),
                   [](std::exception_ptr) {});
    auto start = source.started.get();
    auto end = sink.done.get();
    run = ours.Measure(total, end - start);
    handler->Close();
  }
  return run;
}

Run SocatPlainRelay(const Cores& cores, std::size_t total, Suites) {
  Sink sink(total);
  int port = FreePort();
  Child socat({"socat", "-b", std::to_string(connector::kCopyPiece),
               "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1",
               "TCP:127.0.0.1:" + std::to_string(sink.Port())},
              cores.relay);
  WaitForListener(port);
  ThreadTimes atStart = ThreadsOf(socat.Pid());
  asio::io_context io;
  tcp::socket source = ConnectWithRetry(io, port);
  auto start = Clock::now();
  Pump(source, total);
  auto end = sink.done.get();
  return MeasureChild(total, end - start, socat, atStart);
}

Run RunChannel(const Cores& cores, connector::ClsChannelConfig config, DialledSource& source,
               Sink& sink, std::size_t total) {
  OurPool ours(cores);
  PinThisThread(cores.endpoints);
  connector::Connector connector(ours.pool.Executors());
  if (auto err = connector.StartClsChannel(std::move(config))) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    std::exit(1);
  }
  auto start = source.started.get();
  auto end = sink.done.get();
  Run run = ours.Measure(total, end - start);
  connector.ShutDown();
  return run;
}

// Through the gateway's exchange at the benchmark's TLS far side: the test
// simulator's s_server behind pipes and threads would cap the path below what
// our relay moves.
Run OurGatewayPath(const Cores& cores, std::size_t total, Suites suites) {
  auto gateway = bench::TlsFarSide::Gateway();
  Sink sink(total);
  DialledSource source(total);
  auto config = ChannelTo(sink.Port(), source.Port());
  config.SmgwIPPort = gateway.Port();
  config.TlsConfig = suites == Suites::kService
                         ? bench::ServiceGatewayTls()
                         : bench::ClientContext({26, 27, 28, 23, 24, 25},
                                                {crypto::brainpool::kEcdheEcdsaAes128GcmSha256});
  Run run = RunChannel(cores, std::move(config), source, sink, total);
  return run.WithFarSide(gateway);
}

Run OurDirectTls(const Cores& cores, std::size_t total, Suites suites) {
  Sink sink(total);
  auto server = bench::TlsFarSide::Direct(sink.Port());
  DialledSource source(total);
  auto config = ChannelTo(server.Port(), source.Port());
  config.UseTlsOnly = true;
  config.TlsConfig =
      suites == Suites::kService
          ? bench::ServiceDirectTls(server.Certificate())
          : bench::ClientContext({23, 24, 25}, {crypto::brainpool::kEcdheEcdsaAes128GcmSha256});
  Run run = RunChannel(cores, std::move(config), source, sink, total);
  return run.WithFarSide(server);
}

Run StunnelClient(const Cores& cores, std::size_t total, Suites suites) {
  Sink sink(total);
  auto server = bench::TlsFarSide::Direct(sink.Port());
  StunnelClientProcess client(server.Port(),
                              suites == Suites::kService ? kServiceSuites : kGcmSuite, cores.relay);
  WaitForListener(client.port);
  ThreadTimes atStart = ThreadsOf(client.process.Pid());
  asio::io_context io;
  tcp::socket source = ConnectWithRetry(io, client.port);
  auto start = Clock::now();
  Pump(source, total);
  auto end = sink.done.get();
  Run run = MeasureChild(total, end - start, client.process, atStart);
  return run.WithFarSide(server);
}

struct Pair {
  const char* what;
  const char* ours;
  const char* theirs;
};

void Summarize(const Pair& pair, const std::vector<Run>& ours, const std::vector<Run>& theirs) {
  if (ours.empty() || ours.size() != theirs.size()) return;  // one of them was left out
  std::vector<double> ratios;
  std::vector<double> ourCpu;
  std::vector<double> theirCpu;
  std::vector<double> ourSleeps;
  std::vector<double> theirSleeps;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ratios.push_back(ours[i].mbPerSecond / theirs[i].mbPerSecond);
    ourCpu.push_back(ours[i].cpuMsPerMb);
    theirCpu.push_back(theirs[i].cpuMsPerMb);
    ourSleeps.push_back(ours[i].switchesPerMb);
    theirSleeps.push_back(theirs[i].switchesPerMb);
  }
  auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  double mine = Median(ourCpu);
  double other = Median(theirCpu);
  std::printf(
      "%-13s %s / %s: median %.2fx (%.2f-%.2f); CPU/MB %.3f ms vs %.3f ms (%.2fx); "
      "sleeps/MB %.1f vs %.1f\n",
      pair.what, pair.ours, pair.theirs, Median(ratios), *low, *high, mine, other, mine / other,
      Median(ourSleeps), Median(theirSleeps));
}

// The runs of a round, each a relay under test, in this order.
struct Relay {
  const char* name;
  Run (*run)(const Cores&, std::size_t, Suites);
  Suites suites;
};
const Relay kRelays[] = {
    {"socat", SocatPlainRelay, Suites::kService},
    {"orvane plain", OurPlainRelay, Suites::kService},
    {"stunnel client", StunnelClient, Suites::kService},
    {"orvane direct TLS", OurDirectTls, Suites::kService},
    {"orvane gateway path", OurGatewayPath, Suites::kService},
    {"stunnel client GCM", StunnelClient, Suites::kGcm},
    {"orvane direct TLS GCM", OurDirectTls, Suites::kGcm},
    {"orvane gateway GCM", OurGatewayPath, Suites::kGcm},
};

// Runs the relays whose name contains `only` (all when empty).
void Throughput(std::size_t megabytes, int rounds, const std::string& only) {
  Cores cores = Cores::Choose();
  PinThisThread(cores.endpoints);
  std::size_t total = megabytes << 20;
  std::printf("%zu MB one way per run, %d rounds, loopback, %s\n", megabytes, rounds,
              cores.Describe().c_str());
  std::map<std::string, std::vector<Run>> runs;
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d\n", round);
    for (const Relay& relay : kRelays) {
      if (std::string(relay.name).find(only) == std::string::npos) continue;
      Run run = relay.run(cores, total, relay.suites);
      std::printf("  %-22s %8.1f MB/s  %7.3f ms CPU/MB  %7.1f sleeps/MB", relay.name,
                  run.mbPerSecond, run.cpuMsPerMb, run.switchesPerMb);
      if (run.farBusy > 0) {
        std::printf("  far side %.3f ms CPU/MB, %.0f%% of a core", run.farCpuMsPerMb,
                    run.farBusy * 100);
      }
      if (round == 1 && !run.negotiated.empty()) std::printf("  %s", run.negotiated.c_str());
      std::printf("\n");
      std::fflush(stdout);
      runs[relay.name].push_back(run);
    }
  }
  Summarize({"plain TCP", "orvane plain", "socat"}, runs["orvane plain"], runs["socat"]);
  Summarize({"direct TLS", "orvane direct TLS", "stunnel"}, runs["orvane direct TLS"],
            runs["stunnel client"]);
  Summarize({"gateway path", "orvane gateway", "stunnel direct TLS"}, runs["orvane gateway path"],
            runs["stunnel client"]);
  Summarize({"direct GCM", "orvane direct TLS", "stunnel"}, runs["orvane direct TLS GCM"],
            runs["stunnel client GCM"]);
  Summarize({"gateway GCM", "orvane gateway", "stunnel direct TLS"}, runs["orvane gateway GCM"],
            runs["stunnel client GCM"]);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) {
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {100, 500};
    return MemoryPerConnection(counts);
  }
  platform::log::SetOutputs({});  // the relays' debug lines would dominate the run
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  Throughput(megabytes, rounds, argc > 3 ? argv[3] : "");
}
