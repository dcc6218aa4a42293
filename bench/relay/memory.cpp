#include "memory.h"

#include <openssl/x509.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/service_tls.h"
#include "../support/tls_far_side.h"
#include "connector/connector.h"
#include "machine.h"
#include "peers.h"
#include "platform/iopool/io_pool.h"
#include "platform/log/logger.h"

namespace orvane::bench::relay {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t kExchange = 4096;  // bytes each way per connection when it opens
constexpr std::size_t kChunk = 64 * 1024;
constexpr int kWarmUp = 10;
constexpr auto kBusy = 3s;     // how long a burst pumps
constexpr auto kAfter = 30s;   // how long resident memory is followed after it
constexpr double kBack = 1.1;  // "given back": within 10% of the idle figure

// What the benchmark tells the peers' process, and what it reports back.
struct Command {
  char what;  // 'c': connect `count` clients to `port`; 'b': the last `count`
              // sessions pump; 's': the pumping stops; 'r': report the burst
  int count;
  int port;
};
// The answer to 'r': the bytes the last burst echoed back, then the length
// and the text of what the far side negotiated.
struct BurstReport {
  std::uint64_t bytes;
  std::uint32_t length;
};
constexpr char kOpened = 'o';   // a session has exchanged its first bytes
constexpr char kDrained = 'd';  // a pumping session has its echo back

// One local connection: exchanges kExchange bytes, then holds the connection
// and, in a burst, pumps into it while it reads the echo back.
struct Session : std::enable_shared_from_this<Session> {
  Session(tcp::socket s, int report) : socket(std::move(s)), report(report) {}
  tcp::socket socket;
  int report;
  std::size_t sent = 0;
  std::size_t got = 0;
  std::size_t gotBefore = 0;  // when the burst began
  bool pumping = false;
  bool stopping = false;

  void Report(char what) const {
    if (write(report, &what, 1) != 1) std::exit(1);
  }
  void DrainedYet() {
    if (stopping && pumping && got == sent) {
      pumping = false;
      Report(kDrained);
    }
  }

  asio::awaitable<void> Run() {
    auto self = shared_from_this();
    std::vector<char> buffer(kChunk, 'm');
    try {
      co_await asio::async_write(socket, asio::buffer(buffer.data(), kExchange),
                                 asio::use_awaitable);
      co_await asio::async_read(socket, asio::buffer(buffer.data(), kExchange),
                                asio::use_awaitable);
      Report(kOpened);
      for (;;) {
        got += co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
        DrainedYet();
      }
    } catch (const std::exception&) {
    }
  }

  asio::awaitable<void> Pump() {
    auto self = shared_from_this();
    std::vector<char> buffer(kChunk, 'p');
    pumping = true;
    stopping = false;
    gotBefore = got;
    try {
      while (!stopping) {
        sent += co_await asio::async_write(socket, asio::buffer(buffer), asio::use_awaitable);
      }
      DrainedYet();
    } catch (const std::exception&) {
    }
  }
};

asio::awaitable<void> Echo(tcp::socket socket) {
  std::vector<char> buffer(kChunk);
  try {
    for (;;) {
      std::size_t n = co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
      co_await asio::async_write(socket, asio::buffer(buffer.data(), n), asio::use_awaitable);
    }
  } catch (const std::exception&) {
  }
}

template <class Serve>
asio::awaitable<void> Accept(tcp::acceptor& acceptor, Serve serve) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    serve(std::move(socket));
  }
}

// The peers' process: the TLS far side (a default OpenSSL server) with an
// echo server behind it, and the local ends of the connections: sessions
// that our channels dial, or that connect to the stunnel client. Sends the
// far side's port, the local peers' port and the far side's certificate to
// `out`; takes commands from `in`; reports each opened and each drained
// session to `report`.
[[noreturn]] void RunPeers(int in, int out, int report) {
  asio::io_context echoIo(1);
  asio::io_context io(1);
  tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  tcp::acceptor echo(echoIo, loopback);
  auto far = TlsFarSide::Direct(echo.local_endpoint().port());
  tcp::acceptor local(io, loopback);
  unsigned char* der = nullptr;
  int derSize = i2d_X509(far.Certificate(), &der);
  std::array<int, 3> head{far.Port(), local.local_endpoint().port(), derSize};
  if (write(out, head.data(), sizeof head) != sizeof head ||
      write(out, der, static_cast<std::size_t>(derSize)) != derSize) {
    std::exit(1);
  }
  OPENSSL_free(der);
  std::vector<std::shared_ptr<Session>> sessions;
  auto open = [&](tcp::socket socket) {
    sessions.push_back(std::make_shared<Session>(std::move(socket), report));
    asio::co_spawn(io, sessions.back()->Run(), asio::detached);
  };
  asio::co_spawn(
      echoIo,
      Accept(echo,
             [&](tcp::socket s) { asio::co_spawn(echoIo, Echo(std::move(s)), asio::detached); }),
      asio::detached);
  asio::co_spawn(io, Accept(local, open), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::posix::stream_descriptor commands(io, in);
        for (;;) {
          Command command;
          co_await asio::async_read(commands, asio::buffer(&command, sizeof command),
                                    asio::use_awaitable);
          if (command.what == 'c') {
            for (int i = 0; i < command.count; ++i) open(ConnectWithRetry(io, command.port));
          } else if (command.what == 'b') {
            for (std::size_t i = sessions.size() - command.count; i < sessions.size(); ++i) {
              asio::co_spawn(io, sessions[i]->Pump(), asio::detached);
            }
          } else if (command.what == 's') {
            for (auto& session : sessions) session->stopping = true;
          } else {
            std::uint64_t bytes = 0;
            for (std::size_t i = sessions.size() - command.count; i < sessions.size(); ++i) {
              bytes += sessions[i]->got - sessions[i]->gotBefore;
            }
            std::string negotiated = far.Negotiated();
            BurstReport head{bytes, static_cast<std::uint32_t>(negotiated.size())};
            if (write(report, &head, sizeof head) != sizeof head ||
                write(report, negotiated.data(), negotiated.size()) !=
                    static_cast<ssize_t>(negotiated.size())) {
              std::exit(1);
            }
          }
        }
      },
      [](std::exception_ptr) { std::exit(0); });  // the benchmark ended
  std::thread echoThread([&] { echoIo.run(); });
  io.run();
  std::exit(0);
}

class Peers {
 public:
  Peers() {
    std::array<int, 2> commands{}, head{}, reports{};
    if (pipe(commands.data()) != 0 || pipe(head.data()) != 0 || pipe(reports.data()) != 0) {
      std::exit(1);
    }
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a benchmark that gave up
      RunPeers(commands[0], head[1], reports[1]);
    }
    commands_ = commands[1];
    reports_ = reports[0];
    std::array<int, 3> numbers{};
    ReadAll(head[0], numbers.data(), sizeof numbers);
    farPort_ = numbers[0];
    localPort_ = numbers[1];
    std::vector<unsigned char> der(static_cast<std::size_t>(numbers[2]));
    ReadAll(head[0], der.data(), der.size());
    const unsigned char* at = der.data();
    farCertificate_.reset(d2i_X509(nullptr, &at, static_cast<long>(der.size())));
  }
  ~Peers() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  int FarPort() const { return farPort_; }
  int LocalPort() const { return localPort_; }
  X509* FarCertificate() const { return farCertificate_.get(); }

  void Send(Command command) const {
    if (write(commands_, &command, sizeof command) != sizeof command) std::exit(1);
  }
  // The bytes that the last `count` sessions' last burst echoed back, and
  // what the far side negotiated.
  std::pair<std::uint64_t, std::string> Burst(int count) const {
    Send({'r', count, 0});
    BurstReport head{};
    ReadAll(reports_, &head, sizeof head);
    std::string negotiated(head.length, '\0');
    ReadAll(reports_, negotiated.data(), negotiated.size());
    return {head.bytes, negotiated};
  }
  // Waits for `count` reports of `what`.
  void Await(char what, int count) const {
    for (int i = 0; i < count; ++i) {
      char got = 0;
      ReadAll(reports_, &got, 1);
      if (got != what) {
        std::fprintf(stderr, "the peers reported '%c', not '%c'\n", got, what);
        std::exit(1);
      }
    }
  }

 private:
  static void ReadAll(int fd, void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
      ssize_t n = read(fd, at, size);
      if (n <= 0) {
        std::fprintf(stderr, "the peers ended\n");
        std::exit(1);
      }
      at += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int reports_ = -1;
  int farPort_ = 0;
  int localPort_ = 0;
  platform::ossl::X509Ptr farCertificate_;
};

// The resident memory of one relay through its phases, in KiB.
struct Phases {
  long before = 0;              // after the warm-up connections
  long idle = 0;                // with `connections` more, idle
  long busy = 0;                // the highest figure while all of them pumped
  long after1 = 0;              // 1 s after the burst
  long after30 = 0;             // kAfter after the burst
  double backAfter = -1;        // seconds until within kBack of idle; -1: not within kAfter
  double burstMbPerSecond = 0;  // echoed back, all connections together
  std::string negotiated;

  double PerConnection(long figure, int connections) const {
    return double(figure - before) / connections;
  }
};

// Burst, then follow resident memory. `open` adds connections that report
// kOpened once they have exchanged their first bytes.
template <class Open>
Phases Measure(const Peers& peers, pid_t relay, int connections, Open open) {
  Phases phases;
  auto settle = [] { std::this_thread::sleep_for(2s); };
  auto burst = [&](int count) {
    peers.Send({'b', count, 0});
    long highest = 0;
    for (auto end = Clock::now() + kBusy; Clock::now() < end;) {
      std::this_thread::sleep_for(50ms);
      highest = std::max(highest, ResidentKiB(relay));
    }
    peers.Send({'s', 0, 0});
    peers.Await(kDrained, count);
    return highest;
  };
  open(kWarmUp);
  peers.Await(kOpened, kWarmUp);
  burst(kWarmUp);
  settle();
  phases.before = ResidentKiB(relay);
  open(connections);
  peers.Await(kOpened, connections);
  settle();
  phases.idle = ResidentKiB(relay);
  auto began = Clock::now();
  phases.busy = burst(connections);
  auto ended = Clock::now();
  auto [bytes, negotiated] = peers.Burst(connections);
  phases.burstMbPerSecond =
      bytes / 1048576.0 / std::chrono::duration<double>(ended - began).count();
  phases.negotiated = negotiated;
  for (auto at = ended + 1s; at <= ended + kAfter; at += 1s) {
    std::this_thread::sleep_until(at);
    long now = ResidentKiB(relay);
    if (at == ended + 1s) phases.after1 = now;
    phases.after30 = now;
    if (phases.backAfter < 0 && now <= phases.idle * kBack) {
      phases.backAfter = std::chrono::duration<double>(at - ended).count();
    }
  }
  return phases;
}

Phases Ours(const Peers& peers, const Cores& cores, int connections) {
  PinThisThread(cores.relay);  // the pool's threads inherit it
  platform::iopool::IoPool pool(2);
  PinThisThread(cores.endpoints);
  connector::Connector connector(pool.Executors());
  int started = 0;
  auto open = [&](int count) {
    for (int i = 0; i < count; ++i, ++started) {
      auto config = ChannelTo(peers.FarPort(), peers.LocalPort());
      config.Name = "m" + std::to_string(started);
      config.UseTlsOnly = true;
      config.TlsConfig = ServiceDirectTls(peers.FarCertificate());
      if (auto err = connector.StartClsChannel(std::move(config))) {
        std::fprintf(stderr, "%s\n", err.Text().c_str());
        std::exit(1);
      }
    }
  };
  Phases phases = Measure(peers, getpid(), connections, open);
  connector.ShutDown();
  return phases;
}

Phases Stunnel(const Peers& peers, const Cores& cores, int connections) {
  StunnelClientProcess client(peers.FarPort(), kServiceSuites, cores.relay);
  WaitForListener(client.port);
  auto open = [&](int count) { peers.Send({'c', count, client.port}); };
  return Measure(peers, client.process.Pid(), connections, open);
}

void Print(const char* who, const Phases& p, int connections) {
  auto mb = [](long kib) { return kib / 1024.0; };
  std::printf(
      "  %-8s per connection: idle %6.1f KiB, busy %6.1f KiB | resident: %.1f MB before, "
      "%.1f MB idle, %.1f MB busy, %.1f MB 1 s after, %.1f MB %d s after (",
      who, p.PerConnection(p.idle, connections), p.PerConnection(p.busy, connections), mb(p.before),
      mb(p.idle), mb(p.busy), mb(p.after1), mb(p.after30), static_cast<int>(kAfter.count()));
  if (p.backAfter < 0) {
    std::printf("not back within 10%% of idle)");
  } else {
    std::printf("back within 10%% of idle after %.0f s)", p.backAfter);
  }
  std::printf("; the burst moved %.0f MB/s each way, %s\n", p.burstMbPerSecond,
              p.negotiated.c_str());
  std::fflush(stdout);
}

}  // namespace

int MemoryPerConnection(const std::vector<int>& counts) {
  Cores cores = Cores::Choose();
  PinThisThread(cores.endpoints);  // the peers' process inherits it
  Peers peers;                     // forks before any thread exists
  platform::log::SetOutputs({});
  std::printf(
      "memory per forwarded direct-TLS connection (the service's suites and groups against a "
      "default OpenSSL server), %zu bytes each way on opening, then a burst of %d s both ways on "
      "every connection; resident memory of our process and of the stunnel client; %s\n",
      kExchange, static_cast<int>(kBusy.count()), cores.Describe().c_str());
  std::fflush(stdout);
  for (int connections : counts) {
    std::printf("%d connections after %d:\n", connections, kWarmUp);
    std::fflush(stdout);
    Print("orvane", Ours(peers, cores, connections), connections);
    Print("stunnel", Stunnel(peers, cores, connections), connections);
  }
  return 0;
}

}  // namespace orvane::bench::relay
