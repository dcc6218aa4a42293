/*
 * Provides loopback TCP peers built on blocking sockets and threads: an accept loop that gives
 * each connection its own thread, an echo server and a TCP-to-UDP NTP adapter built on that loop,
 * a plain listener, a connect-with-retry helper, and checks for echo integrity and for connection
 * end. ThreadPerConnection keeps each connection's descriptor so that its destructor can unblock
 * and join every serving thread. EchoesUnchanged sends and reads on two threads and compares
 * SHA-256 digests of both directions.
 */
#include "support/peers/peers.h"

#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>
#include <random>

namespace orvane::testsupport::peers {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Wraps an OpenSSL EVP context for SHA-256: bytes go in through Add, and Digest ends the hash once
// and returns the raw 32 bytes.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void Add(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  std::string Digest() {
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, digest, &n);
    return std::string(reinterpret_cast<char*>(digest), n);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// poll returns 1 when data waits, and also on hang-up or error, so a true result only means a read
// will not block.
bool Readable(int fd, std::chrono::milliseconds timeout) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, static_cast<int>(timeout.count())) == 1;
}

}  // namespace

ThreadPerConnection::ThreadPerConnection(std::function<void(tcp::socket&)> serve)
    : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
      port_(acceptor_.local_endpoint().port()) {
  // The accept loop ends on the first accept error; the destructor causes that error by shutting
  // the listening socket down.
  accepting_ = std::thread([this, serve = std::move(serve)] {
    while (true) {
      boost::system::error_code ec;
      tcp::socket socket = acceptor_.accept(ec);
      if (ec) return;
      ++connections_;
      std::lock_guard lock(mutex_);
      fds_.push_back(socket.native_handle());
      // The accepted socket is moved into the thread's own function object, so it lives exactly as
      // long as that thread's call to serve.
      threads_.emplace_back([serve, s = std::move(socket)]() mutable { serve(s); });
    }
  });
}

ThreadPerConnection::~ThreadPerConnection() {
  // Wakes the blocking accept; the acceptor itself is closed only once its
  // thread has ended, never under it.
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  accepting_.join();
  std::lock_guard lock(mutex_);
  // Shutting down every connection ends the blocking reads in the serving threads, so the joins
  // that follow can finish.
  for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : threads_) t.join();
}

EchoServer::EchoServer()
    : server_([](tcp::socket& s) {
        char buf[64 * 1024];
        boost::system::error_code e;
        while (true) {
          const auto n = s.read_some(asio::buffer(buf), e);
          // A read error, including the peer's end of stream, or a short write ends this
          // connection's thread.
          if (e || asio::write(s, asio::buffer(buf, n), e) != n) return;
        }
      }) {}

TcpToUdpAdapter::TcpToUdpAdapter(std::uint16_t ntpPort)
    : server_([ntpPort](tcp::socket& stream) {
        constexpr std::size_t kPacket = 48;
        const udp::endpoint server(asio::ip::address_v4::loopback(), ntpPort);
        // Each connection gets its own UDP socket on an ephemeral port, connected to the NTP
        // server, so it receives only that server's answers for this connection.
        udp::socket datagrams(stream.get_executor(), udp::endpoint(server.protocol(), 0));
        datagrams.connect(server);
        std::vector<char> pending;
        char buf[2048];
        boost::system::error_code e;
        pollfd wait[2] = {{stream.native_handle(), POLLIN, 0},
                          {datagrams.native_handle(), POLLIN, 0}};
        // Ends when the channel closes the connection or the adapter ends.
        while (::poll(wait, 2, -1) > 0) {
          if (wait[0].revents != 0) {
            const auto n = stream.read_some(asio::buffer(buf), e);
            if (e) return;
            pending.insert(pending.end(), buf, buf + n);
            std::size_t at = 0;
            // Sends every complete 48-byte packet and keeps the remainder for the next read: with
            // 100 bytes pending, two datagrams carry 96 bytes and 4 bytes wait.
            for (; pending.size() - at >= kPacket; at += kPacket) {
              datagrams.send(asio::buffer(pending.data() + at, kPacket), 0, e);
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
          }
          if (wait[1].revents != 0) {
            const auto n = datagrams.receive(asio::buffer(buf), 0, e);
            // A failed receive is skipped and the loop goes on; only a failed or short write back
            // into the TCP stream ends the connection.
            if (!e && asio::write(stream, asio::buffer(buf, n), e) != n) return;
          }
        }
      }) {}

Listener::Listener()
    : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
      port_(acceptor_.local_endpoint().port()) {}

std::optional<tcp::socket> Listener::Accept(std::chrono::milliseconds timeout) {
  // Accept is called only after poll reports the listening socket readable, so it does not block;
  // an accept error is thrown by Boost.Asio.
  if (!Readable(acceptor_.native_handle(), timeout)) return std::nullopt;
  return acceptor_.accept();
}

std::optional<tcp::socket> ConnectWhenOpen(asio::io_context& io, std::uint16_t port,
                                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A fresh socket is made for each attempt, and at least one attempt is made even with a zero
  // timeout; attempts repeat every 20 ms until the deadline.
  for (;;) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) return socket;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool EchoesUnchanged(tcp::socket& socket, std::size_t total, std::uint32_t seed) {
  std::string sent;
  // Writes on a separate thread while this thread reads, so an echoing peer never stalls on full
  // buffers in both directions.
  std::thread sender([&] {
    std::mt19937 random(seed);
    std::vector<std::uint32_t> chunk(16 * 1024);
    Sha256 sha;
    boost::system::error_code ec;
    for (std::size_t done = 0; done < total && !ec;) {
      for (auto& word : chunk) word = random();
      // Each chunk is 64 KiB of random words, and the last one is cut to what remains: a total of
      // 100000 sends 65536 bytes, then 34464.
      const std::size_t n = std::min(total - done, chunk.size() * sizeof(std::uint32_t));
      sha.Add(chunk.data(), n);
      asio::write(socket, asio::buffer(chunk.data(), n), ec);
      done += n;
    }
    sent = sha.Digest();
  });
  Sha256 sha;
  std::vector<char> chunk(64 * 1024);
  std::size_t got = 0;
  // Each read asks for at most the bytes still due, so nothing past `total` is consumed; the loop
  // stops after 30 s with no data or on a read error.
  while (got < total && Readable(socket.native_handle(), std::chrono::seconds(30))) {
    boost::system::error_code ec;
    const auto n =
        socket.read_some(asio::buffer(chunk.data(), std::min(chunk.size(), total - got)), ec);
    if (ec) break;
    sha.Add(chunk.data(), n);
    got += n;
  }
  // `sent` is written by the sender thread, so it may be compared only after the join.
  sender.join();
  return got == total && sha.Digest() == sent;
}

bool EndsWithin(tcp::socket& socket, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed on each pass, so arriving data never extends the deadline.
    if (left.count() <= 0 || !Readable(socket.native_handle(), left)) return false;
    boost::system::error_code ec;
    socket.read_some(asio::buffer(buf), ec);
    // Only a read error, including end of stream, counts as the peer ending the connection;
    // successful reads just discard their bytes.
    if (ec) return true;
  }
}

}  // namespace orvane::testsupport::peers
