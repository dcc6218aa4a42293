// Channel benchmark through the gateway: local sources push a fixed amount of
// bytes through the connector to a far side on loopback, once over plain
// channels (one CLS connection per source) and once over one ACTIVE multiplex
// channel (one stream per source), 1 and 64 sources, and reports throughput
// and the connector's CPU time per MB from when every channel is up (the
// handshakes and the gateway's own CPU are not counted); then the resident
// memory that idle local connections on one multiplex channel cost. The
// gateway is the benchmarks' TLS far side (bench/support/tls_far_side.h), a
// default OpenSSL server, and each channel carries the gateway context that
// the service builds: the test simulator's s_server behind pipes capped every
// figure here.
//
// A multiplex stream moves at most its receive window (65,535 bytes) per
// round trip: the benchmark measures the round trip of one byte echoed over
// the multiplex channel and reports window / round trip beside the figures.
// That is an estimate, not a bound: the idle trip pays the wake-ups of every
// thread on the way, which a busy stream mostly does not.
//
//   build/bench/multiplex/bench_mux_channels [megabytes [rounds [plain|multiplex [connections]]]]
//   (128 MB, 3 rounds, both parts with 1 and 64 connections, the idle memory
//   and the round trips; a part named runs alone, with that many
//   connections, for interleaved comparisons and profiling)
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../support/io_threads.h"
#include "../support/service_tls.h"
#include "../support/tls_far_side.h"
#include "connector/connector.h"
#include "connector/multiplex/session.h"
#include "connector/multiplex/stream_adapter.h"
#include "platform/log/logger.h"
#include "platform/stream/stream.h"

namespace {

namespace asio = boost::asio;
namespace mux = orvane::connector::multiplex;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace orvane;
using bench::IoContexts;
using bench::IoThreads;

const tcp::endpoint kAnyLoopback(asio::ip::address_v4::loopback(), 0);
// One source, and the 64 connections a multiplex channel is meant to carry.
constexpr int kConnections[] = {1, 64};

// The connector's I/O threads run on the relay's cores; the far side, the
// gateway and the local sources on the endpoints' cores.
bench::Cores cores;

int FreePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, kAnyLoopback);
  return acceptor.local_endpoint().port();
}

// The HAN peer behind the gateway: drains `n` plain connections, or the
// streams of the multiplex sessions that arrive, `each` bytes apiece (holds
// them open when 0, echoes them with `echo`).
struct FarSide {
  IoThreads threads{2};
  tcp::acceptor acceptor{threads.io, kAnyLoopback};
  std::atomic<int> open;
  std::promise<Clock::time_point> done;
  std::size_t each;
  bool multiplex;
  bool echo = false;
  std::vector<std::shared_ptr<mux::Session>> sessions;
  std::vector<std::shared_ptr<mux::Stream>> idle;  // streams of the memory run, held open

  FarSide(int n, std::size_t each, bool multiplex) : open(n), each(each), multiplex(multiplex) {
    asio::co_spawn(threads.io, Accept(), asio::detached);
  }
  ~FarSide() {
    for (auto& session : sessions) session->Close();
    threads.Stop();
  }
  int Port() const { return acceptor.local_endpoint().port(); }

  asio::awaitable<void> Accept() {
    for (;;) {
      auto strand = asio::make_strand(threads.io);
      auto socket = std::make_shared<tcp::socket>(
          co_await acceptor.async_accept(strand, asio::use_awaitable));
      socket->set_option(tcp::no_delay(true));
      if (!multiplex) {
        auto stream = platform::stream::FromTcp(socket);
        asio::co_spawn(strand, echo ? Echo(stream) : Drain(stream), asio::detached);
        continue;
      }
      auto session = mux::NewSession(platform::stream::FromTcp(socket), mux::Config{}, false);
      sessions.push_back(session);
      asio::co_spawn(strand, Streams(session), asio::detached);
    }
  }
  asio::awaitable<void> Streams(std::shared_ptr<mux::Session> session) {
    for (;;) {
      mux::MuxError err;
      auto stream = co_await session->AcceptStream(err);
      if (!stream) co_return;
      if (echo) {
        asio::co_spawn(stream->Executor(), Echo(mux::AsPlatformStream(stream)), asio::detached);
        continue;
      }
      if (each == 0) {
        idle.push_back(stream);
        --open;
        continue;
      }
      asio::co_spawn(stream->Executor(), Drain(mux::AsPlatformStream(stream)), asio::detached);
    }
  }
  asio::awaitable<void> Drain(std::shared_ptr<platform::stream::Stream> from) {
    std::vector<char> buffer(256 * 1024);
    for (std::size_t got = 0; got < each;) {
      boost::system::error_code ec;
      got += co_await from->ReadSome(asio::buffer(buffer), ec);
      if (ec) co_return;
    }
    if (--open == 0) done.set_value(Clock::now());
  }
  asio::awaitable<void> Echo(std::shared_ptr<platform::stream::Stream> stream) {
    std::vector<char> buffer(4096);
    for (;;) {
      boost::system::error_code ec;
      std::size_t n = co_await stream->ReadSome(asio::buffer(buffer), ec);
      if (!ec) co_await stream->Write(asio::buffer(buffer.data(), n), ec);
      if (ec) co_return;
    }
  }
};

void Pump(tcp::socket& socket, std::size_t each) {
  std::vector<char> buffer(256 * 1024, 'x');
  for (std::size_t sent = 0; sent < each;) {
    std::size_t n = std::min(buffer.size(), each - sent);
    asio::write(socket, asio::buffer(buffer.data(), n));
    sent += n;
  }
}

// Pumps every connection at once on threads of its own; gives the start.
Clock::time_point PumpAll(std::vector<tcp::socket>& sockets, std::size_t each,
                          std::vector<std::thread>& pumps) {
  auto start = Clock::now();
  for (auto& socket : sockets) pumps.emplace_back([&socket, each] { Pump(socket, each); });
  return start;
}

connector::ClsChannelConfig Channel(const std::string& name, int gatewayPort, int farPort) {
  connector::ClsChannelConfig config;
  config.Name = name;
  config.SmgwIPAddress = "127.0.0.1";
  config.SmgwIPPort = gatewayPort;
  config.SmgwDialTimeout = std::chrono::seconds(15);
  config.RemoteIPAddress = "127.0.0.1";
  config.RemoteIPPort = farPort;
  config.ReconnectTimeout = {60};
  config.TlsConfig = bench::ServiceGatewayTls();
  return config;
}

struct Figures {
  double mbPerSecond = 0;
  double cpuMsPerMb = 0;
};

Figures Report(const char* name, int connections, std::size_t total, Clock::duration elapsed,
               double cpuSeconds) {
  double mb = total / 1048576.0;
  Figures figures{mb / std::chrono::duration<double>(elapsed).count(), cpuSeconds * 1000 / mb};
  std::printf("%-24s %3d connection(s) %8.1f MB/s  %7.3f ms CPU/MB\n", name, connections,
              figures.mbPerSecond, figures.cpuMsPerMb);
  std::fflush(stdout);
  return figures;
}

// `n` plain channels; each dials the local source once, which pumps into it.
Figures PlainChannels(int gateway, int n, std::size_t total) {
  const std::size_t each = total / n;
  FarSide far(n, each, false);
  asio::io_context io;
  tcp::acceptor source(io, kAnyLoopback);
  IoContexts threads(2, cores.relay);
  connector::Connector connector(threads.Executors());
  for (int i = 0; i < n; ++i) {
    auto config = Channel("plain" + std::to_string(i), gateway, far.Port());
    config.LocalIPAddress = "127.0.0.1";
    config.LocalIPPort = source.local_endpoint().port();
    if (auto err = connector.StartClsChannel(std::move(config))) std::exit(1);
  }
  // A channel dials its local source once its gateway link is up.
  std::vector<tcp::socket> locals;
  for (int i = 0; i < n; ++i) locals.push_back(source.accept());
  const double upCpu = threads.CpuSeconds();
  std::vector<std::thread> pumps;
  auto start = PumpAll(locals, each, pumps);
  auto end = far.done.get_future().get();
  const double cpu = threads.CpuSeconds() - upCpu;
  for (auto& pump : pumps) pump.join();
  connector.ShutDown();
  threads.Stop();
  return Report("plain channels", n, n * each, end - start, cpu);
}

std::vector<tcp::socket> ConnectAll(asio::io_context& io, int port, int n) {
  std::vector<tcp::socket> sockets;
  while (static_cast<int>(sockets.size()) < n) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // not listening yet
      continue;
    }
    socket.set_option(tcp::no_delay(true));
    sockets.push_back(std::move(socket));
  }
  return sockets;
}

connector::ClsChannelConfig MuxChannel(int gateway, int farPort, int listenPort) {
  auto config = Channel("mux", gateway, farPort);
  config.UseMultiplex = true;
  connector::MuxChannelConfig active;
  active.Active = true;
  active.ClsType = "TCP";
  active.ClsID = "bench";
  active.OrvID = "orv";
  active.DestAddress = "127.0.0.1:" + std::to_string(listenPort);
  config.MuxConfig->Set(active);
  return config;
}

// One ACTIVE multiplex channel; `n` local clients connect and pump.
Figures MultiplexChannel(int gateway, int n, std::size_t total) {
  const std::size_t each = total / n;
  FarSide far(n, each, true);
  const int listen = FreePort();
  IoContexts threads(2, cores.relay);
  connector::Connector connector(threads.Executors());
  if (auto err = connector.StartClsChannel(MuxChannel(gateway, far.Port(), listen))) std::exit(1);
  // The channel listens locally once its gateway link and session are up.
  asio::io_context io;
  auto locals = ConnectAll(io, listen, n);
  const double upCpu = threads.CpuSeconds();
  std::vector<std::thread> pumps;
  auto start = PumpAll(locals, each, pumps);
  auto end = far.done.get_future().get();
  const double cpu = threads.CpuSeconds() - upCpu;
  for (auto& pump : pumps) pump.join();
  connector.ShutDown();
  threads.Stop();
  return Report("multiplex channel", n, n * each, end - start, cpu);
}

// The median time of one byte's trip to the far side's echo and back, in
// seconds, over one multiplex stream (a DATA frame each way through the
// gateway, as a DATA frame and the window update that answers it take) or
// over a plain channel (the same path without the multiplex layers).
double RoundTrip(int gateway, int trips, bool multiplex) {
  FarSide far(1, 0, multiplex);
  far.echo = true;
  const int listen = FreePort();
  IoContexts threads(2, cores.relay);
  connector::Connector connector(threads.Executors());
  asio::io_context io;
  tcp::acceptor source(io, kAnyLoopback);
  auto config =
      multiplex ? MuxChannel(gateway, far.Port(), listen) : Channel("plain", gateway, far.Port());
  if (!multiplex) {
    config.LocalIPAddress = "127.0.0.1";
    config.LocalIPPort = source.local_endpoint().port();
  }
  if (auto err = connector.StartClsChannel(std::move(config))) std::exit(1);
  auto local = multiplex ? std::move(ConnectAll(io, listen, 1).front()) : source.accept();
  local.set_option(tcp::no_delay(true));
  std::vector<double> times;
  char byte = 'x';
  for (int i = 0; i < trips; ++i) {
    auto start = Clock::now();
    asio::write(local, asio::buffer(&byte, 1));
    asio::read(local, asio::buffer(&byte, 1));
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  connector.ShutDown();
  threads.Stop();
  std::sort(times.begin(), times.end());
  // The first trip also waits for the stream to open.
  return times[times.size() / 2];
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void IdleConnections(int gateway, int n) {
  FarSide far(n + 1, 0, true);
  const int listen = FreePort();
  IoContexts threads(2, cores.relay);
  connector::Connector connector(threads.Executors());
  if (auto err = connector.StartClsChannel(MuxChannel(gateway, far.Port(), listen))) std::exit(1);
  asio::io_context io;
  auto warm = ConnectAll(io, listen, 1);
  while (far.open > n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  long before = ResidentKb();
  auto locals = ConnectAll(io, listen, n);
  while (far.open > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long after = ResidentKb();
  std::printf(
      "%d idle local connections on one channel: %ld KB resident more, %.2f KB each "
      "(far-side session in the same process included)\n",
      n, after - before, static_cast<double>(after - before) / n);
  connector.ShutDown();
  threads.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 128;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  if (!only.empty() && only != "plain" && only != "multiplex") {
    std::fprintf(stderr, "unknown part \"%s\": plain or multiplex\n", only.c_str());
    return 2;
  }
  std::vector<int> counts(std::begin(kConnections), std::end(kConnections));
  if (argc > 4) counts = {std::atoi(argv[4])};
  std::size_t total = megabytes << 20;
  signal(SIGPIPE, SIG_IGN);
  platform::log::SetOutputs({});
  cores = bench::Cores::Choose();
  bench::PinThisThread(cores.endpoints);
  auto gateway = bench::TlsFarSide::Gateway();
  std::printf("%zu MB one way per run, %d rounds, loopback, through the bench gateway, %s\n",
              megabytes, rounds, cores.Describe().c_str());
  if (!only.empty()) {
    for (int round = 1; round <= rounds; ++round) {
      for (int connections : counts) {
        if (only == "plain") PlainChannels(gateway.Port(), connections, total);
        if (only == "multiplex") MultiplexChannel(gateway.Port(), connections, total);
      }
    }
    return 0;
  }
  IdleConnections(gateway.Port(), 200);
  constexpr double kWindow = 65535;
  std::vector<double> trips;
  std::map<int, std::vector<Figures>> plain, multiplex;
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d\n", round);
    double plainTrip = RoundTrip(gateway.Port(), 2000, false);
    trips.push_back(RoundTrip(gateway.Port(), 2000, true));
    std::printf(
        "round trip of one byte: multiplex %.1f us, plain %.1f us; window / round trip %.1f MB/s "
        "per stream\n",
        trips.back() * 1e6, plainTrip * 1e6, kWindow / trips.back() / 1048576);
    for (int connections : kConnections) {
      plain[connections].push_back(PlainChannels(gateway.Port(), connections, total));
      multiplex[connections].push_back(MultiplexChannel(gateway.Port(), connections, total));
    }
  }
  double trip = Median(trips);
  for (int connections : kConnections) {
    std::vector<double> shares, ourCpu, plainCpu, plainRate, muxRate;
    for (std::size_t i = 0; i < plain[connections].size(); ++i) {
      shares.push_back(multiplex[connections][i].mbPerSecond / plain[connections][i].mbPerSecond);
      plainRate.push_back(plain[connections][i].mbPerSecond);
      muxRate.push_back(multiplex[connections][i].mbPerSecond);
      ourCpu.push_back(multiplex[connections][i].cpuMsPerMb);
      plainCpu.push_back(plain[connections][i].cpuMsPerMb);
    }
    auto [low, high] = std::minmax_element(shares.begin(), shares.end());
    std::printf(
        "%2d connection(s): multiplex %.1f MB/s vs plain %.1f MB/s, median %.0f%% (%.0f-%.0f%%); "
        "CPU/MB %.3f ms vs %.3f ms; window / idle round trip %.1f MB/s (%d x 65,535 B / %.1f us)\n",
        connections, Median(muxRate), Median(plainRate), Median(shares) * 100, *low * 100,
        *high * 100, Median(ourCpu), Median(plainCpu), connections * kWindow / trip / 1048576,
        connections, trip * 1e6);
  }
}
