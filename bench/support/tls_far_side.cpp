/*
 * A loopback TLS 1.2 server for benchmarks that runs one thread per accepted connection. Impl owns
 * the listener, the SSL_CTX and an acceptor thread. Accept starts a worker per connection running
 * Impl::Serve, which registers the Connection and its thread's CPU clock under mu, runs
 * Connection::Serve, and then folds the thread's CPU time into endedCpu. A Connection drives
 * OpenSSL through memory BIOs: Receive feeds the client's bytes (de-framed in gateway mode) into
 * in_, and Flush sends out_ to the client, framed or raw. The destructor sets stopping, shuts down
 * every live connection and the listener, and joins all threads before freeing the context.
 */
#include "tls_far_side.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/tls/certs.h"

namespace orvane::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE. A send
// interrupted by EINTR is retried, and any other error or a zero result gives false.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    ssize_t put = ::send(fd, data, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool ReadExact(int fd, std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, data, n, 0);
    if (got < 0 && errno == EINTR) continue;
    // A zero result is end of stream, so a peer that closes before n bytes gives false.
    if (got <= 0) return false;
    data += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Disables Nagle's algorithm so that small handshake records and replies leave at once.
void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Dials a loopback IPv4 or IPv6 literal; -1 for anything else.
int DialLoopback(const std::string& host, std::uint16_t port) {
  sockaddr_storage to{};
  socklen_t size = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return -1;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return -1;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof *v6;
  } else {
    return -1;
  }
  // SOCK_CLOEXEC keeps the descriptor out of any program the benchmark starts later.
  int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), size) != 0) {
    ::close(fd);
    return -1;
  }
  NoDelay(fd);
  return fd;
}

// The suite and the group of the last handshake.
struct Negotiation {
  std::mutex mu;
  std::string last;

  void Note(SSL* ssl) {
    // Masking the unknown-group flag leaves a number that OBJ_nid2sn may not know; its null result
    // then prints as "?".
    const char* group = OBJ_nid2sn(SSL_get_negotiated_group(ssl) & ~TLSEXT_nid_unknown);
    std::string text = std::string(SSL_get_cipher_name(ssl)) + " on " + (group ? group : "?");
    std::lock_guard lock(mu);
    last = std::move(text);
  }
};

// One connection: the client's socket, TLS over memory BIOs and the socket
// of the peer behind.
class Connection {
 public:
  // Framed: the gateway's exchange; else TLS as it is, relayed to
  // `targetPort`. What each handshake negotiated goes to `negotiated`.
  Connection(int client, SSL_CTX* context, bool framed, std::uint16_t targetPort,
             Negotiation& negotiated)
      : client_(client),
        ssl_(SSL_new(context)),
        framed_(framed),
        targetPort_(targetPort),
        negotiated_(negotiated) {
    // SSL_set_bio hands both BIOs to the SSL object, so SSL_free in the destructor frees them.
    // OpenSSL never touches the socket itself; Receive and Flush move every byte.
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
  }
  // client_ is not closed here: Impl::Serve closes it after removing the connection from the live
  // list.
  ~Connection() {
    SSL_free(ssl_);
    if (han_ >= 0) ::close(han_);
  }

  void Serve() {
    std::uint8_t greeting[3];
    static constexpr std::uint8_t kMethod[] = {0x05, 0x06};
    // The 3-byte greeting is read and ignored, and the answer is always {5, 6}.
    if (framed_ && (!ReadExact(client_, greeting, 3) || !WriteAll(client_, kMethod, 2))) return;
    // With memory BIOs, each handshake step only queues output in out_. That output must be
    // flushed before the client can answer, so Flush comes before the done test, and the final
    // flight is sent too. WANT_READ pulls one more chunk from the client, and any other error ends
    // the connection.
    for (;;) {
      int done = SSL_do_handshake(ssl_);
      if (!Flush()) return;
      if (done == 1) break;
      if (SSL_get_error(ssl_, done) != SSL_ERROR_WANT_READ || !Receive()) return;
    }
    negotiated_.Note(ssl_);
    if (!framed_) {
      han_ = DialLoopback("127.0.0.1", targetPort_);
      if (han_ >= 0) Relay();
      return;
    }
    std::uint8_t options = 0;
    static constexpr std::uint8_t kNoOptions[] = {0x00};
    // The options byte is read and discarded, and the answer is always 0.
    if (!ReadPlain(&options, 1) || !SendPlain(kNoOptions, 1)) return;
    if (!Connect()) return;
    Relay();
  }

  // Ends a blocked Serve from another thread.
  void Shut() { ::shutdown(client_, SHUT_RDWR); }

 private:
  // Sends what OpenSSL wrote, framed in packets of at most 65535 bytes.
  bool Flush() {
    for (;;) {
      std::uint8_t packet[4 + 0xFFFF];
      // The payload is read straight to offset 4, so the header fits in front without a copy.
      // 0xFFFF caps it at what the 16-bit length holds. Example: 300 bytes give the header 01 01
      // 01 2C.
      int n = BIO_read(out_, packet + 4, 0xFFFF);
      // BIO_read returns 0 or less once out_ is empty, which ends the flush.
      if (n <= 0) return true;
      if (!framed_) {
        if (!WriteAll(client_, packet + 4, static_cast<std::size_t>(n))) return false;
        continue;
      }
      packet[0] = 0x01;
      packet[1] = 0x01;
      packet[2] = static_cast<std::uint8_t>(n >> 8);
      packet[3] = static_cast<std::uint8_t>(n & 0xFF);
      if (!WriteAll(client_, packet, 4 + static_cast<std::size_t>(n))) return false;
    }
  }

  // One receive from the client; the packets' payloads go to OpenSSL.
  bool Receive() {
    ssize_t got = ::recv(client_, buffer_, sizeof buffer_, 0);
    // EINTR counts as success with nothing read, so the caller simply tries again.
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) return false;
    // Unframed, every byte goes to OpenSSL, and the result is true only if the BIO took them all.
    if (!framed_) return BIO_write(in_, buffer_, static_cast<int>(got)) == got;
    // header_, headerGot_ and payloadLeft_ persist across calls, so a header or payload split
    // between receives resumes where it stopped. Example: 01 01 00 05 AA BB completes the header
    // and sets payloadLeft_ to 5, passes AA BB to OpenSSL, and leaves 3 bytes for the next
    // receive. Only type 0x01 is accepted and the state byte is not checked. A zero length leaves
    // payloadLeft_ at 0, so the next bytes are read as a header.
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      std::size_t left = static_cast<std::size_t>(got) - at;
      if (payloadLeft_ == 0) {
        std::size_t take = std::min(left, 4 - headerGot_);
        std::memcpy(header_ + headerGot_, buffer_ + at, take);
        headerGot_ += take;
        at += take;
        if (headerGot_ < 4) continue;
        headerGot_ = 0;
        if (header_[0] != 0x01) return false;
        payloadLeft_ = static_cast<std::size_t>(header_[2]) << 8 | header_[3];
        continue;
      }
      std::size_t take = std::min(left, payloadLeft_);
      BIO_write(in_, buffer_ + at, static_cast<int>(take));
      payloadLeft_ -= take;
      at += take;
    }
    return true;
  }

  bool ReadPlain(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      int got = SSL_read(ssl_, out, static_cast<int>(n));
      if (got > 0) {
        out += got;
        n -= static_cast<std::size_t>(got);
        continue;
      }
      // Plaintext that OpenSSL cannot yet give pulls one more receive from the client.
      if (SSL_get_error(ssl_, got) != SSL_ERROR_WANT_READ || !Receive()) return false;
    }
    return true;
  }

  bool SendPlain(const std::uint8_t* data, std::size_t n) {
    if (SSL_write(ssl_, data, static_cast<int>(n)) <= 0) return false;
    return Flush();
  }

  // The CONNECT request and its reply; dials the HAN peer.
  bool Connect() {
    std::uint8_t head[4];
    if (!ReadPlain(head, 4)) return false;
    std::size_t address = head[3] == 0x01 ? 4 : head[3] == 0x04 ? 16 : 0;
    std::uint8_t length = 0;
    if (head[3] == 0x03 && !ReadPlain(&length, 1)) return false;
    if (head[3] == 0x03) address = length;
    Bytes rest(address + 2);
    if (!ReadPlain(rest.data(), rest.size())) return false;
    std::string host;
    if (head[3] == 0x03) {
      host.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(address));
    } else {
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(head[3] == 0x01 ? AF_INET : AF_INET6, rest.data(), text, sizeof text);
      host = text;
    }
    auto port = static_cast<std::uint16_t>(rest[address] << 8 | rest[address + 1]);
    han_ = DialLoopback(host, port);
    const std::uint8_t reply[] = {0x05,
                                  static_cast<std::uint8_t>(han_ < 0 ? 5 : 0),
                                  0x00,
                                  0x01,
                                  127,
                                  0,
                                  0,
                                  1,
                                  rest[address],
                                  rest[address + 1]};
    return SendPlain(reply, sizeof reply) && han_ >= 0;
  }

  // Both ways until either side ends.
  void Relay() {
    // Poll waits with no timeout. Shut from another thread wakes it, because the shut-down socket
    // becomes readable and Receive then gets 0 and ends the relay. Any event, including hang-up or
    // error, leads to a read that decides.
    pollfd fds[2] = {{client_, POLLIN, 0}, {han_, POLLIN, 0}};
    for (;;) {
      // Plaintext OpenSSL could give from bytes already received.
      if (!ToHan()) return;
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents && !Receive()) return;
      if (fds[1].revents) {
        ssize_t got = ::recv(han_, buffer_, sizeof buffer_, 0);
        if (got < 0 && errno == EINTR) continue;
        // At the peer's end of stream: send close_notify, flush it, then half-close the client's
        // write side.
        if (got <= 0) {
          SSL_shutdown(ssl_);
          Flush();
          ::shutdown(client_, SHUT_WR);
          return;
        }
        // The peer's bytes are encrypted and sent to the client through Flush, as packets when
        // framed.
        if (!SendPlain(buffer_, static_cast<std::size_t>(got))) return;
      }
    }
  }

  // Decrypts what has arrived; the records' bytes leave together, not one
  // send per record.
  bool ToHan() {
    // Plaintext gathers in plain_ while at least one full record still fits, then leaves in one
    // WriteAll. Example: after 15 records of 16 KiB, 240 KiB are held and 16 KiB remain, so
    // reading goes on; after the 16th none remain, so the data is written. WANT_READ means
    // everything received is used up and gives true; close_notify, an error or a failed write
    // gives false.
    std::size_t held = 0;
    for (;;) {
      int got = SSL_read(ssl_, plain_ + held, static_cast<int>(sizeof plain_ - held));
      if (got > 0) {
        held += static_cast<std::size_t>(got);
        if (sizeof plain_ - held >= kMaxRecord) continue;
      }
      if (held > 0 && !WriteAll(han_, plain_, held)) return false;
      held = 0;
      if (got <= 0) return SSL_get_error(ssl_, got) == SSL_ERROR_WANT_READ;
    }
  }
  // 16384 bytes, the largest plaintext a TLS record carries, so one SSL_read never returns more.
  static constexpr std::size_t kMaxRecord = 16 * 1024;

  int client_;
  int han_ = -1;
  SSL* ssl_;
  bool framed_;
  std::uint16_t targetPort_;
  Negotiation& negotiated_;
  BIO* in_;
  BIO* out_;
  std::uint8_t header_[4] = {};
  std::size_t headerGot_ = 0;
  std::size_t payloadLeft_ = 0;
  // Two 256 KiB buffers make a Connection about 512 KiB, which is why Impl::Serve builds it on the
  // heap.
  std::uint8_t buffer_[256 * 1024];
  std::uint8_t plain_[256 * 1024];
};

// A default OpenSSL server pinned to TLS 1.2: OpenSSL's suites, the client's
// order. `brainpool` adds the Brainpool groups before OpenSSL's own.
SSL_CTX* ServerContext(EVP_PKEY* key, X509* cert, bool brainpool, bool askForClientCertificate) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // Minimum and maximum are both TLS 1.2, so no other version can be negotiated.
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  if (brainpool) {
    SSL_CTX_set1_groups_list(
        context, "brainpoolP256r1:brainpoolP384r1:brainpoolP512r1:X25519:P-256:X448:P-521:P-384");
  }
  // Asks for the client's certificate and takes whatever comes, as
  // s_server -verify does.
  if (askForClientCertificate) {
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  }
  if (SSL_CTX_use_certificate(context, cert) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1) {
    throw std::runtime_error("TLS far side: certificate refused");
  }
  return context;
}

}  // namespace

struct TlsFarSide::Impl {
  // mu guards live, clocks, endedCpu, workers and stopping; the other fields are set before the
  // acceptor thread starts.
  bool framed = false;
  std::uint16_t targetPort = 0;
  platform::ossl::X509Ptr certificate;
  SSL_CTX* context = nullptr;
  Negotiation negotiated;
  int listener = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  mutable std::mutex mu;
  std::vector<Connection*> live;
  std::vector<clockid_t> clocks;  // of the connection threads still running
  double endedCpu = 0;            // CPU seconds of those that ended
  std::vector<std::thread> workers;
  bool stopping = false;

  void Accept() {
    for (;;) {
      // accept4 fails once the destructor shuts the listener down, which ends the loop.
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 && errno == EINTR) continue;
      if (fd < 0) return;
      NoDelay(fd);
      std::lock_guard lock(mu);
      // Checking stopping under mu keeps workers from growing once the destructor has begun, so
      // its later join loop sees a fixed list.
      if (stopping) {
        ::close(fd);
        return;
      }
      workers.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    auto conn = std::make_unique<Connection>(fd, context, framed, targetPort, negotiated);
    {
      // A connection accepted just before stopping was set is shut at once here, so its Serve
      // returns promptly. The thread's CPU clock is recorded so that CpuSeconds can read it while
      // the thread runs.
      std::lock_guard lock(mu);
      clockid_t clock;
      pthread_getcpuclockid(pthread_self(), &clock);
      clocks.push_back(clock);
      live.push_back(conn.get());
      if (stopping) conn->Shut();
    }
    conn->Serve();
    // Clears this thread's OpenSSL error queue before the thread ends.
    ERR_clear_error();
    std::lock_guard lock(mu);
    std::erase(live, conn.get());
    // The connection leaves live, under mu, before its fd is closed, so the destructor's Shut
    // never reaches a closed or reused descriptor. The thread's CPU time moves from clocks to
    // endedCpu under the same lock, so CpuSeconds neither counts it twice nor misses it.
    conn.reset();
    ::close(fd);
    clockid_t clock;
    pthread_getcpuclockid(pthread_self(), &clock);
    std::erase(clocks, clock);
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    endedCpu += ts.tv_sec + ts.tv_nsec / 1e9;
  }
};

TlsFarSide TlsFarSide::Gateway() { return TlsFarSide(true, 0); }

// Gateway mode ignores the target, since the CONNECT request names the peer.
TlsFarSide TlsFarSide::Direct(std::uint16_t targetPort) { return TlsFarSide(false, targetPort); }

TlsFarSide::TlsFarSide(bool framed, std::uint16_t targetPort) : impl_(std::make_unique<Impl>()) {
  impl_->framed = framed;
  impl_->targetPort = targetPort;
  auto key = support::tls::MakeEcKey(framed ? "brainpoolP384r1" : "prime256v1");
  support::tls::CertSpec spec;
  spec.subject = "/CN=bench-far-side";
  impl_->certificate = support::tls::MakeCertificate(key.get(), spec);
  // The framed flag chooses the curve, the Brainpool groups and the client certificate request
  // together.
  impl_->context = ServerContext(key.get(), impl_->certificate.get(), framed, framed);

  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(impl_->listener, 64) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    throw std::runtime_error("TLS far side: cannot listen");
  }
  impl_->port = ntohs(at.sin_port);
  // The acceptor starts last, once the port is known. It holds the raw Impl pointer, which stays
  // valid when the TlsFarSide is moved out of Gateway() or Direct(), and the destructor joins it
  // before Impl goes.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->Accept(); });
}

TlsFarSide::~TlsFarSide() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    for (Connection* conn : impl_->live) conn->Shut();
  }
  ::shutdown(impl_->listener, SHUT_RDWR);
  impl_->acceptor.join();
  for (auto& worker : impl_->workers) worker.join();
  ::close(impl_->listener);
  SSL_CTX_free(impl_->context);
}

std::uint16_t TlsFarSide::Port() const { return impl_->port; }

X509* TlsFarSide::Certificate() const { return impl_->certificate.get(); }

std::string TlsFarSide::Negotiated() const {
  std::lock_guard lock(impl_->negotiated.mu);
  // The latest handshake of any connection; empty until one completes.
  return impl_->negotiated.last;
}

double TlsFarSide::CpuSeconds() const {
  std::lock_guard lock(impl_->mu);
  double total = impl_->endedCpu;
  for (clockid_t clock : impl_->clocks) {
    timespec ts{};
    // A clock that cannot be read is skipped rather than failing the sum.
    if (clock_gettime(clock, &ts) == 0) total += ts.tv_sec + ts.tv_nsec / 1e9;
  }
  return total;
}

}  // namespace orvane::bench
