#include "connector/mux_fixture.h"

#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/peers/peers.h"

namespace orvane::connector::testing {

int FreePort() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

tcp::socket ConnectLocal(asio::io_context& io, int port) {
  auto socket = testsupport::peers::ConnectWhenOpen(io, static_cast<std::uint16_t>(port), 10s);
  if (!socket) throw std::runtime_error("the channel's listener did not open");
  return std::move(*socket);
}

bool Refuses(int port) {
  asio::io_context io;
  tcp::socket socket(io);
  error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  return ec == asio::error::connection_refused;
}

std::string RoundTrip(tcp::socket& socket, const std::string& data) {
  asio::write(socket, asio::buffer(data));
  std::string echoed(data.size(), '\0');
  asio::read(socket, asio::buffer(echoed));
  return echoed;
}

EchoServer::EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  thread_ = std::thread([this] {
    for (;;) {
      error_code ec;
      tcp::socket socket = acceptor_.accept(ec);
      if (ec) return;
      ++accepted_;
      auto served = std::make_shared<tcp::socket>(std::move(socket));
      sockets_.push_back(served);
      serving_.emplace_back([served] {
        char buffer[16 * 1024];
        for (;;) {
          error_code ec;
          std::size_t n = served->read_some(asio::buffer(buffer), ec);
          if (ec) return;
          asio::write(*served, asio::buffer(buffer, n), ec);
          if (ec) return;
        }
      });
    }
  });
}

EchoServer::~EchoServer() {
  // Wakes the blocking accept (closing alone does not on Linux).
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  thread_.join();
  // The sockets belong to io_: every echo thread must have ended before it
  // goes. Shutting a socket down ends its thread's read without touching the
  // socket object that thread uses.
  for (const auto& socket : sockets_) ::shutdown(socket->native_handle(), SHUT_RDWR);
  for (auto& t : serving_) t.join();
}

}  // namespace orvane::connector::testing
