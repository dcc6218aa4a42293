// The gateway link's framing decoder: fuzzed bytes arrive from the proxy's
// side of a socket pair and are read through Socks5TLSConn until it fails or
// the stream ends. The first byte sets the reader's buffer size, since reads
// smaller than a packet take another path than reads of whole packets.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "connector/socks/socks5_tls_conn.h"

namespace asio = boost::asio;
using orvane::connector::socks::Socks5TLSConn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  // The whole input fits the socket buffer, so writing it first cannot block.
  int buffer = 1 << 18;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  for (std::size_t sent = 1; sent < size;) {
    ssize_t n = ::write(fds[1], data + sent, size - sent);
    if (n <= 0) std::abort();
    sent += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.assign(asio::ip::tcp::v4(), fds[0]);
  Socks5TLSConn conn(std::move(socket));
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(data[0]) * 4 + 1);
  std::size_t delivered = 0;
  std::function<void(boost::system::error_code, std::size_t)> on_read =
      [&](boost::system::error_code ec, std::size_t n) {
        if (ec) return;
        delivered += n;
        if (n == 0 || delivered > size) std::abort();  // never more than was sent
        conn.async_read_some(asio::buffer(chunk), on_read);
      };
  conn.async_read_some(asio::buffer(chunk), on_read);
  io.run();
  return 0;
}
