// Loopback peers for end-to-end tests, written with blocking sockets and
// threads, independent of the production classes.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testsupport::peers {

using boost::asio::ip::tcp;

// Accepts connections on 127.0.0.1 and serves each on a thread of its own.
class ThreadPerConnection {
 public:
  explicit ThreadPerConnection(std::function<void(tcp::socket&)> serve);
  ~ThreadPerConnection();  // closes the listener and every connection
  std::uint16_t Port() const { return port_; }
  int Connections() const { return connections_; }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread accepting_;
};

// Echoes every byte of every connection on 127.0.0.1 back to its sender.
class EchoServer {
 public:
  EchoServer();
  std::uint16_t Port() const { return server_.Port(); }
  int Connections() const { return server_.Connections(); }

 private:
  ThreadPerConnection server_;
};

// A listener on 127.0.0.1 that hands out accepted connections.
class Listener {
 public:
  Listener();
  std::uint16_t Port() const { return port_; }
  // The next connection, or nothing after `timeout`.
  std::optional<tcp::socket> Accept(std::chrono::milliseconds timeout);
  boost::asio::io_context& Io() { return io_; }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_;
};

// A connection to 127.0.0.1:`port` once something listens there, or nothing
// after `timeout`.
std::optional<tcp::socket> ConnectWhenOpen(boost::asio::io_context& io, std::uint16_t port,
                                           std::chrono::milliseconds timeout);

// The HAN side of an NTP channel: a TCP listener on 127.0.0.1 whose
// connections carry NTP packets back to back, as the NTP bridge writes them.
// Each 48-byte packet (the basic NTP packet, what an NTP client without keys
// or extension fields sends) goes as one datagram to the NTP server at
// 127.0.0.1:`ntpPort`, and every answer goes back into the connection.
class TcpToUdpAdapter {
 public:
  explicit TcpToUdpAdapter(std::uint16_t ntpPort);
  std::uint16_t Port() const { return server_.Port(); }
  int Connections() const { return server_.Connections(); }

 private:
  ThreadPerConnection server_;
};

// Sends `total` pseudo-random bytes while reading as many back, and answers
// whether what came back has the SHA-256 of what was sent.
bool EchoesUnchanged(tcp::socket& socket, std::size_t total, std::uint32_t seed);

// True when the peer ends the connection within `timeout`; bytes that
// arrive meanwhile are read and dropped.
bool EndsWithin(tcp::socket& socket, std::chrono::milliseconds timeout);

}  // namespace orvane::testsupport::peers
