// The relay benchmark's endpoints and the configurations of our channels.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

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

// The TLS options of a stunnel client: the suites and the groups of the
// service's direct-TLS link (which against a default OpenSSL server
// negotiate ECDHE-ECDSA-AES128-SHA256 on P-256), or AES-GCM alone on the
// same groups, the suite a server that prefers its own order would pick.
extern const char* const kServiceSuites;
extern const char* const kGcmSuite;

// A stunnel client relay: plain TCP in on `port`, TLS 1.2 out to 127.0.0.1
// on `serverPort` with `tlsOptions` (lines of its configuration file).
struct StunnelClientProcess {
  testsupport::TempDir dir;
  int port;
  Child process;
  StunnelClientProcess(int serverPort, const char* tlsOptions, const std::vector<int>& cpus);
};

connector::ClsChannelConfig ChannelTo(int remotePort, int localPort);

}  // namespace orvane::bench::relay
