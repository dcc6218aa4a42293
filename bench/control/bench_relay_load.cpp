// Relay throughput of the built service while its control channel does
// blocking work: a stored AUTO profile carries bytes from its local peer
// through the simulated gateway to a HAN sink, in rounds that alternate
// between a quiet service and one that meanwhile answers dial tests
// (GET /config/communication/stalled/test, whose peer never answers, so each
// waits for the dial time-out), key generations
// (GET /certificates/generateCert/bench) or both. A dial test only waits: a
// round with dial tests as fast as a quiet one shows that the wait holds no
// I/O thread. A key generation takes a core, so its rounds also show how
// much the relay loses to a busy CPU: the service runs on the relay cores
// (ORVANE_BENCH_RELAY_CPUS), so its key generations compete with its relays
// as on the device, and every other process of the path (the simulator's
// s_server, sink, curl) on the endpoint cores (ORVANE_BENCH_ENDPOINT_CPUS).
//
//   build/bench/control/bench_relay_load [megabytes per round]   (default 256)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "../support/cores.h"
#include "support/curl/curl.h"
#include "support/gatewaysim/gateway_sim.h"
#include "support/peers/peers.h"
#include "support/process/process.h"
#include "support/servicedir/service_dir.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace orvane;

// The HAN peer: reads everything of its first connection and tells when a
// given number of bytes has arrived.
class CountingSink {
 public:
  CountingSink() {
    reader_ = std::thread([this] {
      boost::system::error_code ec;
      tcp::socket socket = acceptor_.accept(ec);
      std::vector<char> buffer(256 * 1024);
      while (!ec) {
        const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
        std::lock_guard lock(mutex_);
        received_ += n;
        arrived_.notify_all();
      }
    });
  }
  ~CountingSink() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    reader_.join();
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  bool WaitFor(std::size_t total, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return received_ >= total; });
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t received_ = 0;
  std::thread reader_;
};

// A loopback port whose SYNs go unanswered: a listener with backlog 0 whose
// queue is filled and never accepted, so a dial to it waits for its time-out.
class StalledPort {
 public:
  StalledPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(listener_, 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len);
    port_ = ntohs(at.sin_port);
    for (int i = 0; i < 2; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
      fillers_.push_back(fd);
    }
  }
  ~StalledPort() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// Repeats one request until stopped; counts the answers with status 200.
class Load {
 public:
  Load(std::string url, std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this, url = std::move(url)] {
      while (!stop_) {
        const auto start = Clock::now();
        const auto answer = testsupport::Curl({"--max-time", "30", url});
        busy_ += Clock::now() - start;
        if (answer.status == 200) ++done_;
      }
    });
  }
  ~Load() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Report() const {
    std::printf("  %d %s, %.0f ms each\n", done_, what_.c_str(),
                done_ > 0 ? std::chrono::duration<double, std::milli>(busy_).count() / done_ : 0.0);
  }

 private:
  std::string what_;
  std::atomic<bool> stop_{false};
  int done_ = 0;  // written by the thread only, read after it ended
  Clock::duration busy_{};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t round = megabytes << 20;
  std::signal(SIGPIPE, SIG_IGN);
  const auto cores = bench::Cores::Choose();
  bench::PinThisThread(cores.endpoints);
  std::printf("cores: %s; the service runs on the relay cores\n", cores.Describe().c_str());

  testsupport::ServiceDir dir;
  testsupport::gatewaysim::GatewaySim gateway;
  CountingSink han;
  StalledPort stalled;
  testsupport::peers::Listener local;
  dir.AddAutoProfile("relay", han.Port(), local.Port());
  dir.AddManualProfile("stalled", han.Port(), stalled.Port());
  // Info, for the line that names the control channel's port.
  dir.WriteProperties(gateway.Port(), "logging.level=info\n");
  auto command = dir.Args(ORVANE_BINARY);
  if (!cores.relay.empty())
    command.insert(command.begin(), {"taskset", "-c", bench::CpuList(cores.relay)});
  testsupport::Child service(command);
  auto connection = local.Accept(60s);
  if (!service.WaitForOutput("Serving orvane at") || !connection) {
    std::fprintf(stderr, "the service did not come up:\n%s\n", service.Output().c_str());
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(testsupport::ServingPort(service));

  std::printf("%zu MB per round through the gateway path (simulator)\n", megabytes);
  std::vector<char> chunk(256 * 1024, 'x');
  std::size_t sent = 0;
  const std::string keys = base + "/certificates/generateCert/bench";
  const std::string dials = base + "/config/communication/stalled/test";
  struct Round {
    const char* name;
    bool keys;
    bool dials;
  };
  for (const Round r : {Round{"quiet", false, false}, Round{"dial tests", false, true},
                        Round{"quiet", false, false}, Round{"key generations", true, false},
                        Round{"quiet", false, false}, Round{"both", true, true}}) {
    std::optional<Load> keyLoad, dialLoad;
    if (r.keys) keyLoad.emplace(keys, "key generations");
    if (r.dials) dialLoad.emplace(dials, "dial tests");
    const auto start = Clock::now();
    for (std::size_t n = 0; n < round; n += chunk.size()) {
      asio::write(*connection, asio::buffer(chunk.data(), std::min(chunk.size(), round - n)));
    }
    sent += round;
    if (!han.WaitFor(sent, 120s)) {
      std::fprintf(stderr, "the HAN peer did not get every byte\n");
      return 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-16s %8.1f MB/s\n", r.name, megabytes / seconds);
    for (auto* load : {&keyLoad, &dialLoad}) {
      if (!*load) continue;
      (*load)->Stop();
      (*load)->Report();
    }
  }
  service.Signal(SIGTERM);
  service.Wait();
}
