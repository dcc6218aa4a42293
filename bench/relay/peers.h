// The relay benchmark's endpoints and the configurations of our channels.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "../support/client_tls.h"
#include "connector/config.h"
#include "machine.h"
#include "support/process/process.h"

namespace orvane::bench::relay {

using Clock = std::chrono::steady_clock;

int FreePort();
// Waits until something listens on 127.0.0.1:port, from the kernel's socket
// table (neither connecting nor binding); ends the benchmark after 10 s.
void WaitForListener(int port);
// Connects to 127.0.0.1:port, retrying while the listener starts.
boost::asio::ip::tcp::socket ConnectWithRetry(boost::asio::io_context& io, int port);
void Pump(boost::asio::ip::tcp::socket& socket, std::size_t total);

// Accepts one connection and reads `total` bytes; the future gives the time
// the last byte arrived.
struct Sink {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor;
  std::future<Clock::time_point> done;

  explicit Sink(std::size_t total);
  int Port() const { return acceptor.local_endpoint().port(); }
};

// A source that the relay dials: accepts one connection and pumps into it.
// The connection stays open afterwards, so an auto-reconnecting client does
// not redial.
struct DialledSource {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::ip::tcp::socket socket{io};
  std::future<Clock::time_point> started;

  explicit DialledSource(std::size_t total);
  int Port() const { return acceptor.local_endpoint().port(); }
};

// A stunnel TLS server in front of `targetPort` (brainpoolP384r1 ECDSA
// certificate, TLS 1.2, ECDHE-ECDSA-AES128-GCM-SHA256 on brainpoolP384r1),
// the far side of the memory run; the throughput runs take the leaner
// bench::TlsFarSide, which stunnel's server (about 3 ms CPU per MB, a whole
// core at the clients' pace) held both clients back to.
struct TlsServer {
  testsupport::TempDir dir;
  int port;
  std::unique_ptr<Child> stunnel;

  explicit TlsServer(int targetPort);
  static const char* TlsOptions();
};

// A stunnel client relay: plain TCP in on `port`, TLS out to 127.0.0.1 on
// `serverPort` with the options of TlsServer.
struct StunnelClientProcess {
  testsupport::TempDir dir;
  int port;
  Child process;
  StunnelClientProcess(int serverPort, const std::vector<int>& cpus);
};

connector::ClsChannelConfig ChannelTo(int remotePort, int localPort);
using orvane::bench::ClientContext;  // bench/support/client_tls.h
// The direct-TLS client context with the server's group and suite.
std::shared_ptr<boost::asio::ssl::context> DirectTlsClientContext();

}  // namespace orvane::bench::relay
