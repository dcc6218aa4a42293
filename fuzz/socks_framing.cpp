// The gateway link's framing decoder: fuzzed bytes arrive from the proxy's
// side of a socket pair and are read through a TLS wire with the SOCKS5
// framing, as the TLS connection's BIO reads them, until the stream fails or
// ends. The first byte sets the size of each read, since reads smaller than
// a packet take another path than reads of whole packets, and whether reads
// may wait for the next packet.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "connector/socks/socks5_tls_conn.h"
#include "platform/stream/tls_wire.h"

namespace asio = boost::asio;
using orvane::connector::socks::Socks5TLSConn;
using orvane::platform::stream::TlsWire;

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
  socket.non_blocking(true);
  auto framing = std::make_unique<Socks5TLSConn>();
  framing->SetReadDeadlineNow((data[0] & 0x80) != 0);
  TlsWire wire(socket, std::move(framing));
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(data[0] & 0x7F) * 8 + 1);
  std::size_t delivered = 0;
  for (;;) {
    TlsWire::Result read = wire.Read(chunk.data(), chunk.size());
    if (read.ec) break;  // the end, a framing failure or (no wait allowed) a time-out
    if (read.bytes == 0 || read.bytes > chunk.size()) std::abort();
    delivered += read.bytes;
    if (delivered > size) std::abort();  // never more than was sent
  }
  return 0;
}
