/*
 * Loopback endpoints for a relay throughput benchmark, plus a stunnel client that speaks TLS 1.2
 * to a server port. A Sink accepts one connection and times the arrival of its last byte, while a
 * DialledSource accepts one connection and pumps bytes into it. Both bind their acceptors in the
 * constructor and then run the blocking accept on a std::async thread, so Port() can be passed to
 * the relay before any connection arrives, and their futures carry the timestamps. Helpers pick a
 * free port, wait for a listener, connect with retries and fill a socket, and ChannelTo builds the
 * connector configuration between two loopback ports.
 */
#include "peers.h"

#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace orvane::bench::relay {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Port 0 lets the kernel pick a free port on each bind.
const tcp::endpoint kAnyLoopback(asio::ip::address_v4::loopback(), 0);

// Waits until a started stunnel listens on the port, from the kernel's socket
// table: neither a connection (it would reach the endpoint behind, which
// takes only one) nor a bind (it would take the port from stunnel).
bool Listening(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[16];
  // Example: port 8080 gives ":1F90", compared with the last five characters of a local address
  // column such as "0100007F:1F90". State 0A is the kernel's listen state. Any local address
  // matches, and the table's header line fails the state test.
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) return true;
  }
  return false;
}

}  // namespace

void WaitForListener(int port) {
  // About 10 s in all: up to 1000 polls 10 ms apart. The check after the loop ends the whole
  // process with status 1.
  for (int i = 0; i < 1000 && !Listening(port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!Listening(port)) {
    std::fprintf(stderr, "nothing listens on port %d\n", port);
    std::exit(1);
  }
}

int FreePort() {
  asio::io_context io;
  // The acceptor closes when the function returns, so the port comes back unbound for the caller
  // to hand to another process.
  tcp::acceptor acceptor(io, kAnyLoopback);
  return acceptor.local_endpoint().port();
}

tcp::socket ConnectWithRetry(asio::io_context& io, int port) {
  tcp::socket socket(io);
  for (int i = 0; i < 1000; ++i) {
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) return socket;
    // Closing after a failed attempt lets the next connect open a fresh socket. Retries stop after
    // about 10 s (1000 × 10 ms).
    socket.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "nothing listens on port %d\n", port);
  std::exit(1);
}

void Pump(tcp::socket& socket, std::size_t total) {
  std::vector<char> buffer(256 * 1024, 'x');
  for (std::size_t sent = 0; sent < total;) {
    // Chunks of at most 256 KiB: for 600 KiB, writes of 256, 256 and 88 KiB. asio::write blocks
    // until each chunk is fully written and throws on error.
    std::size_t n = std::min(buffer.size(), total - sent);
    asio::write(socket, asio::buffer(buffer.data(), n));
    sent += n;
  }
}

Sink::Sink(std::size_t total) : acceptor(io, kAnyLoopback) {
  // The header's member order (io, acceptor, done) matters: done is destroyed first, and a
  // std::async future's destructor waits for its task, so the thread ends before the acceptor it
  // uses goes away. read_some throws at end of stream, so a sender that closes early shows up as
  // an exception from done.get().
  done = std::async(std::launch::async, [this, total] {
    tcp::socket socket = acceptor.accept();
    std::vector<char> buffer(256 * 1024);
    for (std::size_t got = 0; got < total;) got += socket.read_some(asio::buffer(buffer));
    return Clock::now();
  });
}

DialledSource::DialledSource(std::size_t total) : acceptor(io, kAnyLoopback) {
  started = std::async(std::launch::async, [this, total] {
    socket = acceptor.accept();
    // The start time is taken after accept, so the dial is not timed. The socket is a member, so
    // it stays open after pumping.
    auto start = Clock::now();
    Pump(socket, total);
    return start;
  });
}

const char* const kServiceSuites =
    "ciphers = "
    "ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES128-GCM-SHA256\ncurves = P-256:P-384:P-521\n";
const char* const kGcmSuite =
    "ciphers = ECDHE-ECDSA-AES128-GCM-SHA256\ncurves = P-256:P-384:P-521\n";

// port is declared before process in the header, so FreePort() has already run when the
// configuration text uses it. foreground keeps stunnel in the started process, and the empty pid
// setting leaves no pid file.
StunnelClientProcess::StunnelClientProcess(int serverPort, const char* tlsOptions,
                                           const std::vector<int>& cpus)
    : port(FreePort()),
      process({"stunnel4",
               dir.Write("client-" + std::to_string(port) + ".conf",
                         "foreground = yes\npid =\ndebug = 3\n[client]\nclient = yes\naccept = "
                         "127.0.0.1:" +
                             std::to_string(port) + "\nconnect = 127.0.0.1:" +
                             std::to_string(serverPort) + "\nsslVersion = TLSv1.2\n" + tlsOptions)
                   .string()},
              cpus) {}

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

}  // namespace orvane::bench::relay
