// Relay benchmark (socat gets the same 32 KiB buffer as our copy tasks): pushes a fixed amount of
// bytes from a local source through a relay to a sink on loopback and reports throughput and the
// relay's CPU time per MB, for our relay and for socat/stunnel doing the same work.
//
//   build/bench/relay/bench_relay [megabytes]   (default 256)
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/client_tls.h"
#include "../support/io_threads.h"
#include "connector/connector.h"
#include "connector/tcp_handler.h"
#include "crypto/brainpool/tls_context.h"
#include "platform/log/logger.h"
#include "support/gatewaysim/gateway_sim.h"
#include "support/process/process.h"
#include "support/tls/certs.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace orvane;

const tcp::endpoint kAnyLoopback(asio::ip::address_v4::loopback(), 0);

int FreePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, kAnyLoopback);
  return acceptor.local_endpoint().port();
}

// Accepts one connection and reads `total` bytes; the future gives the time
// the last byte arrived.
struct Sink {
  asio::io_context io;
  tcp::acceptor acceptor{io, kAnyLoopback};
  std::future<Clock::time_point> done;

  explicit Sink(std::size_t total) {
    done = std::async(std::launch::async, [this, total] {
      tcp::socket socket = acceptor.accept();
      std::vector<char> buffer(256 * 1024);
      for (std::size_t got = 0; got < total;) got += socket.read_some(asio::buffer(buffer));
      return Clock::now();
    });
  }
  int Port() const { return acceptor.local_endpoint().port(); }
};

void Pump(tcp::socket& socket, std::size_t total) {
  std::vector<char> buffer(256 * 1024, 'x');
  for (std::size_t sent = 0; sent < total;) {
    std::size_t n = std::min(buffer.size(), total - sent);
    asio::write(socket, asio::buffer(buffer.data(), n));
    sent += n;
  }
}

// A source that the relay dials: accepts one connection and pumps into it.
// The connection stays open afterwards, so an auto-reconnecting client does
// not redial.
struct DialledSource {
  asio::io_context io;
  tcp::acceptor acceptor{io, kAnyLoopback};
  tcp::socket socket{io};
  std::future<Clock::time_point> started;

  explicit DialledSource(std::size_t total) {
    started = std::async(std::launch::async, [this, total] {
      socket = acceptor.accept();
      auto start = Clock::now();
      Pump(socket, total);
      return start;
    });
  }
  int Port() const { return acceptor.local_endpoint().port(); }
};

using orvane::bench::ClientContext;
using orvane::bench::IoThreads;

// A child process; Finish ends it and gives its CPU seconds.
struct Child {
  pid_t pid = -1;
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
      std::fprintf(stderr, "cannot start %s\n", args[0]);
      std::exit(1);
    }
  }
  double Finish() {
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    pid = -1;
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
  }
  ~Child() {
    if (pid > 0) Finish();
  }
};

void Report(const char* name, std::size_t total, Clock::duration elapsed, double cpuSeconds) {
  double mb = total / 1048576.0;
  double seconds = std::chrono::duration<double>(elapsed).count();
  std::printf("%-34s %8.1f MB/s  %7.3f ms CPU/MB\n", name, mb / seconds, cpuSeconds * 1000 / mb);
}

// Our plain relay: the handler between a dialled source and a TCP CLS
// connection to the sink.
void OurPlainRelay(std::size_t total) {
  Sink sink(total);
  DialledSource source(total);
  IoThreads threads(2);
  auto strand = asio::make_strand(threads.io);
  auto cls = std::make_shared<tcp::socket>(strand);
  cls->connect(tcp::endpoint(asio::ip::address_v4::loopback(), sink.Port()));
  cls->set_option(tcp::no_delay(true));
  auto handler = std::make_shared<connector::TCPClsChannelHandler>(
      strand, "127.0.0.1", source.Port(), platform::log::Root());
  asio::co_spawn(strand, handler->HandleConnection(platform::stream::FromTcp(cls)),
                 [](std::exception_ptr) {});
  auto start = source.started.get();
  auto end = sink.done.get();
  handler->Close();
  Report("orvane plain relay", total, end - start, threads.Stop());
}

void SocatPlainRelay(std::size_t total) {
  Sink sink(total);
  int port = FreePort();
  Child socat({"socat", "-b", "32768", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1",
               "TCP:127.0.0.1:" + std::to_string(sink.Port())});
  asio::io_context io;
  tcp::socket source(io);
  for (int i = 0; i < 500; ++i) {
    boost::system::error_code ec;
    source.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) break;
    source.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto start = Clock::now();
  Pump(source, total);
  auto end = sink.done.get();
  Report("socat plain relay", total, end - start, socat.Finish());
}

connector::ClsChannelConfig ChannelTo(int remotePort, int localPort) {
  connector::ClsChannelConfig config;
  config.Name = "bench";
  config.SmgwIPAddress = "127.0.0.1";
  config.SmgwDialTimeout = std::chrono::seconds(15);
  config.RemoteIPAddress = "127.0.0.1";
  config.RemoteIPPort = remotePort;
  config.ReconnectTimeout = {60};
  config.LocalIPAddress = "127.0.0.1";
  config.LocalIPPort = localPort;
  return config;
}

void RunChannel(const char* name, connector::ClsChannelConfig config, DialledSource& source,
                Sink& sink, std::size_t total) {
  IoThreads threads(2);
  connector::Connector connector(threads.io.get_executor());
  if (auto err = connector.StartClsChannel(std::move(config))) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    std::exit(1);
  }
  auto start = source.started.get();
  auto end = sink.done.get();
  connector.ShutDown();
  Report(name, total, end - start, threads.Stop());
}

void OurGatewayPath(std::size_t total) {
  testsupport::gatewaysim::GatewaySim gateway;
  Sink sink(total);
  DialledSource source(total);
  auto config = ChannelTo(sink.Port(), source.Port());
  config.SmgwIPPort = gateway.Port();
  config.TlsConfig = ClientContext({26, 27, 28, 23, 24, 25}, {});
  RunChannel("orvane gateway path (simulator)", std::move(config), source, sink, total);
}

// A TLS server in front of the sink, shared by both TLS clients measured.
struct TlsServer {
  testsupport::TempDir dir;
  int port = FreePort();
  std::unique_ptr<Child> stunnel;

  explicit TlsServer(int sinkPort) {
    auto key = support::tls::MakeEcKey("brainpoolP384r1");
    support::tls::CertSpec spec;
    spec.subject = "/CN=bench-server";
    auto cert = support::tls::MakeCertificate(key.get(), spec);
    auto pem = dir.Write("server.pem",
                         support::tls::CertPem(cert.get()) + support::tls::KeyPem(key.get()));
    auto conf = dir.Write(
        "server.conf",
        "foreground = yes\npid =\ndebug = 3\n[relay]\naccept = 127.0.0.1:" + std::to_string(port) +
            "\nconnect = 127.0.0.1:" + std::to_string(sinkPort) + "\ncert = " + pem.string() +
            "\n" + TlsOptions());
    stunnel = std::make_unique<Child>(std::vector<std::string>{"stunnel4", conf.string()});
  }
  static std::string TlsOptions() {
    return "sslVersion = TLSv1.2\nciphers = ECDHE-ECDSA-AES128-GCM-SHA256\n"
           "curves = brainpoolP384r1\n";
  }
};

void OurDirectTls(std::size_t total) {
  Sink sink(total);
  TlsServer server(sink.Port());
  DialledSource source(total);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // stunnel starts listening
  auto config = ChannelTo(server.port, source.Port());
  config.UseTlsOnly = true;
  config.TlsConfig = ClientContext({27}, {crypto::brainpool::kEcdheEcdsaAes128GcmSha256});
  RunChannel("orvane direct TLS", std::move(config), source, sink, total);
}

void StunnelClient(std::size_t total) {
  Sink sink(total);
  TlsServer server(sink.Port());
  int port = FreePort();
  auto conf = server.dir.Write(
      "client.conf",
      "foreground = yes\npid =\ndebug = 3\n[client]\nclient = yes\naccept = 127.0.0.1:" +
          std::to_string(port) + "\nconnect = 127.0.0.1:" + std::to_string(server.port) + "\n" +
          TlsServer::TlsOptions());
  Child client({"stunnel4", conf.string()});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  asio::io_context io;
  tcp::socket source(io);
  source.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  auto start = Clock::now();
  Pump(source, total);
  auto end = sink.done.get();
  Report("stunnel TLS client relay", total, end - start, client.Finish());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  std::size_t total = megabytes << 20;
  signal(SIGPIPE, SIG_IGN);
  platform::log::SetOutputs({});  // the relays' debug lines would dominate the run
  std::printf("%zu MB one way per run, loopback\n", megabytes);
  OurPlainRelay(total);
  SocatPlainRelay(total);
  OurGatewayPath(total);
  OurDirectTls(total);
  StunnelClient(total);
}
