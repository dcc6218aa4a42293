/*
 * Simulates a SOCKS5 gateway that wraps TLS in 4-byte-framed packets. An acceptor thread takes
 * each loopback connection and hands it to a worker thread. The worker reads the greeting,
 * de-frames the client's packets into a per-connection openssl s_server reached over a Unix
 * socket, and frames s_server's output back. A third thread reads the decrypted SOCKS5 options and
 * CONNECT from s_server's standard output and answers on its standard input, replaying a scripted
 * reply or piping bytes to a dialled loopback peer. What each connection shows is recorded into
 * one shared Seen under Impl's mutex, and Conn::ShutAll wakes every blocked read so the threads
 * can be joined.
 */
#include "support/gatewaysim/gateway_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/process/process.h"

// Passed to posix_spawnp so s_server inherits the test process's environment.
extern char** environ;

namespace orvane::testsupport::gatewaysim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Loops until all n bytes arrive, retrying reads interrupted by a signal; end of stream or an
// error gives false with the buffer partly filled. Example: n=3 served by reads of 2 and then 1
// returns true.
bool ReadExact(int fd, std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, data, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Same loop for writes; a write that moves zero bytes counts as failure, so the loop cannot spin
// on it.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool WriteAll(int fd, const Bytes& bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

// Blocks until the peer closes or the simulator shuts the socket down.
void Swallow(int fd) {
  std::uint8_t sink[4096];
  while (::read(fd, sink, sizeof sink) > 0) {
  }
}

// Pumps bytes one way until end of stream, a read error or a failed write; it leaves `to` open and
// not shut down, so each caller decides how the other side learns of the end.
void Copy(int from, int to) {
  std::uint8_t buffer[16384];
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !WriteAll(to, buffer, static_cast<std::size_t>(got))) return;
  }
}

// Dials a loopback TCP destination named by a CONNECT request; -1 on failure.
int DialLoopback(const std::string& host, std::uint16_t port) {
  // Returns -2 for anything but a literal loopback address and -1 when the connect fails; Plain
  // maps these to SOCKS reply codes 2 and 5.
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) != 127) return -2;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = v4;
    to.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6)) return -2;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = v6;
    to.sin6_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  return -2;  // names are not resolved: nothing but loopback literals is dialled
}

// One connection's descriptors and s_server's pid, shared by its worker, up to three helper
// threads and the destructor; -1 marks a descriptor that is absent or already closed.
struct Conn {
  int client = -1;
  int backend = -1;   // s_server's listening socket, connected
  int to_tls = -1;    // s_server's standard input
  int from_tls = -1;  // s_server's standard output
  int han = -1;
  pid_t server = -1;
  std::mutex mu;  // guards the descriptors against the simulator's shut-down
  // Set by ShutAll; code that installs a descriptor later (backend, han) checks it and shuts that
  // descriptor down at once, so a late arrival cannot block a thread after shut-down.
  bool closing = false;

  // Uses shutdown rather than close: reads blocked on these sockets wake with end of stream while
  // the numbers stay valid until Finish closes them. The pipes are not touched; SIGTERM ends
  // s_server, and its exit makes reads on from_tls reach end of file.
  void ShutAll() {
    std::lock_guard lock(mu);
    closing = true;
    for (int fd : {client, backend, han}) {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    if (server > 0) ::kill(server, SIGTERM);
  }

  // Ends s_server only: what it already sent still reaches the client.
  void EndTls() {
    std::lock_guard lock(mu);
    if (server > 0) ::kill(server, SIGTERM);
  }
};

}  // namespace

// mu guards conns, workers, accepted, closed, latest and stopping; changed is signalled each time
// a connection's worker finishes, for WaitClosed.
struct GatewaySim::Impl {
  Script script;
  TempDir dir;
  int listener = -1;
  std::uint16_t port = 0;
  std::thread acceptor;
  // Numbers the s_server sockets so that concurrent connections get distinct names.
  std::atomic<int> serial{0};

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<std::shared_ptr<Conn>> conns;
  std::vector<std::thread> workers;
  int accepted = 0;
  int closed = 0;
  // Reset to an empty Seen on each accepted connection.
  Seen latest;
  bool stopping = false;

  // Applies f to latest under mu, so Latest always returns a consistent copy.
  template <class F>
  void Record(F f) {
    std::lock_guard lock(mu);
    f(latest);
  }

  // Runs until accept4 fails with anything but EINTR, which the destructor causes by shutting the
  // listener down.
  void Accept() {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto conn = std::make_shared<Conn>();
      conn->client = fd;
      std::lock_guard lock(mu);
      // Checking stopping under the lock the destructor also takes means a connection accepted
      // during shut-down is closed here instead of joining a list the destructor has already
      // copied.
      if (stopping) {
        ::close(fd);
        return;
      }
      ++accepted;
      latest = Seen{};
      conns.push_back(conn);
      // The lambda holds the shared_ptr, keeping Conn alive for its whole life; counting closed
      // and notifying after Serve returns feeds WaitClosed.
      workers.emplace_back([this, conn] {
        Serve(*conn);
        std::lock_guard done(mu);
        ++closed;
        changed.notify_all();
      });
    }
  }

  // Goes through the steps in order and ends every path, including every failed step, in Finish.
  void Serve(Conn& c) {
    Bytes greeting(3);
    if (!ReadExact(c.client, greeting.data(), greeting.size())) return Finish(c);
    Record([&](Seen& s) { s.greeting = greeting; });
    if (script.stall == Stall::Greeting) {
      Swallow(c.client);
      return Finish(c);
    }
    if (!WriteAll(c.client, script.greeting_reply)) return Finish(c);
    if (script.stall == Stall::Handshake) {
      // Reads and records the client's packets, so that a test sees the
      // handshake begin, and answers none.
      Up(c, false);
      return Finish(c);
    }
    if (!StartTlsServer(c)) return Finish(c);

    // These threads hold c by reference and are joined before Finish runs.
    std::thread down([&] { Down(c); });
    std::thread plain([&] { Plain(c); });
    // Runs on this thread until the client closes, a read fails or a header is bad.
    Up(c);
    // The client is gone: end s_server and everything behind it.
    c.ShutAll();
    down.join();
    plain.join();
    Finish(c);
  }

  // Calls ShutAll first to wake any thread still reading. It then closes and sets each descriptor
  // to -1 under c.mu, so a later ShutAll from the destructor skips them, and waitpid reaps
  // s_server.
  void Finish(Conn& c) {
    c.ShutAll();
    std::lock_guard lock(c.mu);
    for (int* fd : {&c.client, &c.backend, &c.to_tls, &c.from_tls, &c.han}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    if (c.server > 0) ::waitpid(c.server, nullptr, 0);
    c.server = -1;
  }

  // Spawns s_server with pipes as its standard input and output, then waits for its Unix socket to
  // accept; false on any failure or when the connection is closing.
  bool StartTlsServer(Conn& c) {
    // s_server names its socket through getnameinfo into a 32-byte buffer
    // and quits (with status 0) when the path does not fit: it gets a name
    // relative to its working folder, the simulator's folder.
    const std::string socket_name = "s" + std::to_string(serial++) + ".sock";
    const fs::path socket_path = dir.File(socket_name);
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return false;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    // -naccept 1 makes s_server serve a single connection, -quiet leaves its standard input and
    // output to carry application data, and -verify 1 requests a client certificate.
    std::vector<std::string> argv = {
        "openssl",
        "s_server",
        "-tls1_2",
        "-quiet",
        "-naccept",
        "1",
        "-unix",
        socket_name,
        "-cert",
        dir.File("cert.pem").string(),
        "-key",
        dir.File("key.pem").string(),
        "-groups",
        "brainpoolP256r1:brainpoolP384r1:brainpoolP512r1:P-256:P-384:P-521",
        "-serverpref",
        "-verify",
        "1"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 on standard input and output clears close-on-exec for those two numbers only, so the
    // child gets no other pipe ends.
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    const std::string log = dir.File("s_server.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The working folder is the simulator's folder, so the relative socket name such as "s0.sock"
    // resolves there.
    posix_spawn_file_actions_addchdir_np(&actions, dir.Path().c_str());
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, args.data(), environ);
    // The parent then closes the child's pipe ends, so reading from_tls reaches end of file once
    // s_server exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    {
      // Storing the pipes and pid under c.mu lets ShutAll and Finish reach them; if closing is
      // already set, returning false leaves Finish to kill and reap the child.
      std::lock_guard lock(c.mu);
      c.to_tls = in_pipe[1];
      c.from_tls = out_pipe[0];
      c.server = rc == 0 ? pid : -1;
      if (rc != 0 || c.closing) return false;
    }
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, socket_path.c_str(), sizeof to.sun_path - 1);
    // s_server creates its socket some time after starting, so connecting is retried up to 500
    // times 10 ms, about 5 s; closing is checked each round so shut-down does not wait that long.
    for (int i = 0; i < 500; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        std::lock_guard lock(c.mu);
        c.backend = fd;
        // ShutAll may have run before backend was stored; shutting it down here keeps Down and Up
        // from blocking on it.
        if (c.closing) ::shutdown(fd, SHUT_RDWR);
        return true;
      }
      ::close(fd);
      {
        std::lock_guard lock(c.mu);
        if (c.closing) return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Client packets -> s_server (or nowhere, without `forward`).
  void Up(Conn& c, bool forward = true) {
    std::uint8_t header[4];
    Bytes payload;
    bool first = true;
    while (ReadExact(c.client, header, 4)) {
      if (header[0] != 0x01) {
        Record([](Seen& s) { s.bad_header = true; });
        return;
      }
      Record([&](Seen& s) {
        // Consecutive equal states collapse: packets with states 1,1,2,2,3 record 1,2,3.
        if (s.states.empty() || s.states.back() != header[1]) s.states.push_back(header[1]);
      });
      // Length bytes 0x01 0x02 give 258; a length of 0 leaves an empty payload, which is read and
      // forwarded as nothing.
      payload.resize(static_cast<std::size_t>(header[2]) << 8 | header[3]);
      if (!ReadExact(c.client, payload.data(), payload.size())) return;
      // Only the first byte of each packet's payload is checked, so an alert record that starts
      // inside a packet is not noticed.
      if (!payload.empty() && payload[0] == 21) Record([](Seen& s) { s.client_alert = true; });
      if (first && !payload.empty()) {
        Record([&](Seen& s) { s.first_packet = payload; });
        first = false;
      }
      if (forward && !WriteAll(c.backend, payload)) return;
    }
  }

  // s_server -> client packets, cut and joined as scripted.
  void Down(Conn& c) {
    std::mt19937 random(script.seed);
    std::uint8_t buffer[16384];
    Bytes wire;  // reused: the benchmark's gateway path runs through here
    for (;;) {
      ssize_t got = ::read(c.backend, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // End of stream from s_server leaves the loop and half-closes the client socket so the
      // client sees the end; a failed write returns without doing so.
      if (got <= 0) break;
      wire.clear();
      std::size_t at = 0;
      while (at < static_cast<std::size_t>(got)) {
        std::size_t left = static_cast<std::size_t>(got) - at;
        std::size_t size =
            script.random_split ? 1 + random() % std::min<std::size_t>(left, 700) : left;
        // With zero_length_packets, an empty packet (state 0x03, length 0) precedes each data
        // packet with probability one half, and one always follows the batch.
        if (script.zero_length_packets && random() % 2 == 0) {
          wire.insert(wire.end(), {0x01, 0x03, 0x00, 0x00});
        }
        wire.insert(wire.end(), {0x01, 0x01, static_cast<std::uint8_t>(size >> 8),
                                 static_cast<std::uint8_t>(size & 0xFF)});
        wire.insert(wire.end(), buffer + at, buffer + at + size);
        at += size;
      }
      if (script.zero_length_packets) wire.insert(wire.end(), {0x01, 0x03, 0x00, 0x00});
      // Joined: the packets leave in writes whose borders fall anywhere.
      std::size_t sent = 0;
      while (sent < wire.size()) {
        // With random_split the framed bytes are cut again into writes of 1 up to all remaining
        // bytes, so write borders may fall inside headers.
        std::size_t piece =
            script.random_split ? 1 + random() % (wire.size() - sent) : wire.size() - sent;
        if (!WriteAll(c.client, wire.data() + sent, piece)) return;
        sent += piece;
      }
    }
    ::shutdown(c.client, SHUT_WR);
  }

  // SOCKS5 inside TLS, over s_server's standard input and output.
  void Plain(Conn& c) {
    Bytes options(1);
    if (!ReadExact(c.from_tls, options.data(), 1)) return;
    Record([&](Seen& s) { s.options = options; });
    if (script.stall == Stall::Options) return Swallow(c.from_tls);
    if (!WriteAll(c.to_tls, script.options_reply)) return;

    Bytes request(4);
    if (!ReadExact(c.from_tls, request.data(), 4)) return;
    // The address length follows the type byte request[3]: 1 gives 4 bytes (IPv4), 4 gives 16
    // (IPv6), 3 a domain whose length byte is read next, others 0. Example: type 3 with length 9
    // makes the request 5 + 9 + 2 = 16 bytes.
    std::size_t address = request[3] == 0x01 ? 4 : request[3] == 0x04 ? 16 : 0;
    if (request[3] == 0x03) {
      request.resize(5);
      if (!ReadExact(c.from_tls, &request[4], 1)) return;
      address = request[4];
    }
    // at is 4, or 5 after a domain length byte; the address and then the 2-byte port follow it.
    std::size_t at = request.size();
    request.resize(at + address + 2);
    if (!ReadExact(c.from_tls, &request[at], address + 2)) return;
    Record([&](Seen& s) { s.connect_request = request; });
    if (script.stall == Stall::Connect) return Swallow(c.from_tls);

    // after_reply is appended so both leave in one write; a reply whose second byte is 0 switches
    // to echoing the tunnelled bytes until their stream ends.
    if (script.connect_reply) {
      Bytes reply = *script.connect_reply;
      reply.insert(reply.end(), script.after_reply.begin(), script.after_reply.end());
      if (!WriteAll(c.to_tls, reply)) return;
      if (script.connect_reply->size() > 1 && (*script.connect_reply)[1] == 0) {
        Copy(c.from_tls, c.to_tls);  // echo
      }
      return Swallow(c.from_tls);
    }

    std::string host;
    // A domain is passed on as text, and DialLoopback does not resolve names, so "localhost"
    // yields -2 and reply code 2.
    if (request[3] == 0x03) {
      host.assign(request.begin() + 5, request.begin() + 5 + address);
    } else {
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(request[3] == 0x01 ? AF_INET : AF_INET6, &request[4], text, sizeof text);
      host = text;
    }
    // The port is big-endian after the address: bytes 0x1F 0x90 give 8080.
    std::uint16_t port =
        static_cast<std::uint16_t>(request[at + address] << 8 | request[at + address + 1]);
    int han = DialLoopback(host, port);
    Bytes reply = {0x05,
                   static_cast<std::uint8_t>(han == -2 ? 2
                                             : han < 0 ? 5
                                                       : 0),
                   0x00,
                   0x01,
                   127,
                   0,
                   0,
                   1,
                   static_cast<std::uint8_t>(port >> 8),
                   static_cast<std::uint8_t>(port & 0xFF)};
    reply.insert(reply.end(), script.after_reply.begin(), script.after_reply.end());
    // On failure the reply is sent and the tunnel drained until it ends.
    if (han < 0) {
      WriteAll(c.to_tls, reply);
      return Swallow(c.from_tls);
    }
    int one = 1;
    ::setsockopt(han, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      // Published under c.mu so ShutAll can wake the Copy reads on han.
      std::lock_guard lock(c.mu);
      c.han = han;
      if (c.closing) ::shutdown(han, SHUT_RDWR);
    }
    if (!WriteAll(c.to_tls, reply)) return;
    // Pumps the HAN peer's bytes towards s_server. When the peer ends, it polls the byte count
    // FIONREAD reports on the pipe, up to 500 times 10 ms, waits 100 ms more, then ends s_server
    // so the client sees end of stream.
    std::thread to_client([&] {
      Copy(han, c.to_tls);
      // The HAN peer closed: let s_server send what it holds, then end it so
      // the client sees the end of the stream.
      for (int pending = 1, i = 0; pending > 0 && i < 500; ++i) {
        if (::ioctl(c.to_tls, FIONREAD, &pending) != 0) break;
        std::this_thread::sleep_for(10ms);
      }
      std::this_thread::sleep_for(100ms);
      c.EndTls();
    });
    // Client to HAN peer until s_server's output ends; han is then half-closed for writing so the
    // peer sees the end while its replies still flow.
    Copy(c.from_tls, han);
    ::shutdown(han, SHUT_WR);
    to_client.join();
  }
};

GatewaySim::GatewaySim(Script script) : impl_(std::make_unique<Impl>()) {
  ::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored process-wide just above, so writes to a vanished peer fail with an error
  // instead of ending the test process.
  impl_->script = std::move(script);
  if (!impl_->script.certificate.empty()) {
    std::filesystem::copy_file(impl_->script.certificate, CertificatePem());
    std::filesystem::copy_file(impl_->script.key, KeyPem());
  } else {
    // Without a given certificate, a self-signed brainpoolP384r1 certificate with an unencrypted
    // key (-nodes), valid for two days, is generated in the folder.
    Child req({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
               "ec_paramgen_curve:brainpoolP384r1", "-sha384", "-nodes", "-days", "2", "-subj",
               "/CN=smgw-sim", "-keyout", KeyPem().string(), "-out", CertificatePem().string()});
    if (req.Wait(60s) != 0) throw std::runtime_error("gatewaysim: openssl req failed");
  }

  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(impl_->script.port);
  // SO_REUSEADDR lets a fixed script.port be bound again soon after an earlier simulator closed
  // it.
  const int reuse = 1;
  ::setsockopt(impl_->listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  socklen_t len = sizeof at;
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(impl_->listener, 16) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    throw std::runtime_error("gatewaysim: cannot listen");
  }
  // getsockname yields the kernel's choice when script.port is 0.
  impl_->port = ntohs(at.sin_port);
  // The acceptor gets the raw Impl pointer; the destructor joins it before impl_ is destroyed.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->Accept(); });
}

// Order matters. Setting stopping and copying conns under the lock, then shutting the listener
// down, ends Accept. Joining the acceptor freezes workers. ShutAll wakes each connection's threads
// so the workers can be joined, and only then is the listener closed.
GatewaySim::~GatewaySim() {
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    conns = impl_->conns;
  }
  ::shutdown(impl_->listener, SHUT_RDWR);
  impl_->acceptor.join();
  for (auto& c : conns) c->ShutAll();
  for (auto& w : impl_->workers) w.join();
  ::close(impl_->listener);
}

std::uint16_t GatewaySim::Port() const { return impl_->port; }

std::filesystem::path GatewaySim::CertificatePem() const { return impl_->dir.File("cert.pem"); }

std::filesystem::path GatewaySim::KeyPem() const { return impl_->dir.File("key.pem"); }

// Counts connections accepted since construction, including those already ended.
int GatewaySim::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

Seen GatewaySim::Latest() const {
  std::lock_guard lock(impl_->mu);
  return impl_->latest;
}

// closed counts finished connections since construction, so n is cumulative; false when the
// timeout elapses first.
bool GatewaySim::WaitClosed(int n, int timeout_ms) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return impl_->closed >= n; });
}

}  // namespace orvane::testsupport::gatewaysim
