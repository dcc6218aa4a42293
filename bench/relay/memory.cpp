#include "memory.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "connector/connector.h"
#include "machine.h"
#include "peers.h"
#include "platform/iopool/io_pool.h"
#include "platform/log/logger.h"

namespace orvane::bench::relay {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::size_t kExchange = 4096;  // bytes each way per connection
constexpr int kWarmUp = 10;

asio::awaitable<void> Echo(tcp::socket socket) {
  std::array<char, 4096> buffer;
  try {
    for (;;) {
      std::size_t n = co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
      co_await asio::async_write(socket, asio::buffer(buffer.data(), n), asio::use_awaitable);
    }
  } catch (const std::exception&) {
  }
}

// The local peer of one channel: sends, reads the echo back, reports and
// holds the connection.
asio::awaitable<void> Exchange(tcp::socket socket, int report) {
  std::vector<char> buffer(kExchange, 'm');
  try {
    co_await asio::async_write(socket, asio::buffer(buffer), asio::use_awaitable);
    co_await asio::async_read(socket, asio::buffer(buffer), asio::use_awaitable);
    char done = 1;
    if (write(report, &done, 1) != 1) std::exit(1);
    co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
  } catch (const std::exception&) {
  }
}

template <class Serve>
asio::awaitable<void> Accept(tcp::acceptor& acceptor, Serve serve) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), asio::detached);
  }
}

// The peers' process: an echo server (behind the stunnel server) and the
// local peer our channels dial. Writes both ports to `ports`, then one byte
// to `report` per finished exchange.
[[noreturn]] void RunPeers(int ports, int report) {
  asio::io_context io;
  tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  tcp::acceptor echo(io, loopback);
  tcp::acceptor local(io, loopback);
  std::array<int, 2> numbers{echo.local_endpoint().port(), local.local_endpoint().port()};
  if (write(ports, numbers.data(), sizeof numbers) != sizeof numbers) std::exit(1);
  asio::co_spawn(io, Accept(echo, [](tcp::socket s) { return Echo(std::move(s)); }),
                 asio::detached);
  asio::co_spawn(io,
                 Accept(local, [report](tcp::socket s) { return Exchange(std::move(s), report); }),
                 asio::detached);
  io.run();
  std::exit(0);
}

void AwaitReports(int report, int count) {
  for (int i = 0; i < count; ++i) {
    char done;
    if (read(report, &done, 1) != 1) {
      std::fprintf(stderr, "the peers ended\n");
      std::exit(1);
    }
  }
}

double OursPerConnection(TlsServer& server, int localPort, int report, int connections) {
  platform::iopool::IoPool pool(2);
  connector::Connector connector(pool.Executors());
  auto context = DirectTlsClientContext();
  int started = 0;
  auto start = [&](int count) {
    for (int i = 0; i < count; ++i, ++started) {
      auto config = ChannelTo(server.port, localPort);
      config.Name = "m" + std::to_string(started);
      config.UseTlsOnly = true;
      config.TlsConfig = context;
      if (auto err = connector.StartClsChannel(std::move(config))) {
        std::fprintf(stderr, "%s\n", err.Text().c_str());
        std::exit(1);
      }
    }
    AwaitReports(report, count);
  };
  start(kWarmUp);
  long before = ResidentKiB(getpid());
  start(connections);
  long after = ResidentKiB(getpid());
  connector.ShutDown();
  return double(after - before) / connections;
}

double StunnelPerConnection(TlsServer& server, int connections) {
  StunnelClientProcess client(server.port, {});
  asio::io_context io;
  std::vector<tcp::socket> sockets;
  std::vector<char> buffer(kExchange, 's');
  auto open = [&](int count) {
    for (int i = 0; i < count; ++i) {
      sockets.push_back(ConnectWithRetry(io, client.port));
      asio::write(sockets.back(), asio::buffer(buffer));
      asio::read(sockets.back(), asio::buffer(buffer));
    }
  };
  open(kWarmUp);
  long before = ResidentKiB(client.process.Pid());
  open(connections);
  long after = ResidentKiB(client.process.Pid());
  return double(after - before) / connections;
}

}  // namespace

int MemoryPerConnection(int connections) {
  std::array<int, 2> ports{};
  std::array<int, 2> reports{};
  if (pipe(ports.data()) != 0 || pipe(reports.data()) != 0) return 1;
  pid_t peers = fork();
  if (peers == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a benchmark that gave up
    RunPeers(ports[1], reports[1]);
  }
  std::array<int, 2> numbers{};
  if (read(ports[0], numbers.data(), sizeof numbers) != sizeof numbers) return 1;
  platform::log::SetOutputs({});
  {
    TlsServer server(numbers[0]);
    double ours = OursPerConnection(server, numbers[1], reports[0], connections);
    double stunnel = StunnelPerConnection(server, connections);
    std::printf(
        "memory per forwarded TLS connection (%d connections after %d, %zu bytes each way): "
        "orvane %.1f KiB, stunnel %.1f KiB\n",
        connections, kWarmUp, kExchange, ours, stunnel);
  }
  kill(peers, SIGTERM);
  waitpid(peers, nullptr, 0);
  return 0;
}

}  // namespace orvane::bench::relay
