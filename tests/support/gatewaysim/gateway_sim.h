// A stand-in for the smart meter gateway's SOCKS5 proxy, for tests only.
//
// It listens on 127.0.0.1 (port 0) and, per accepted connection:
// 1. reads the 3-byte greeting and sends the scripted answer;
// 2. de-frames the client's packets (0x01, state, 16-bit length, payload)
//    and pipes their payload to a real `openssl s_server -tls1_2` holding a
//    brainpoolP384r1 certificate, and frames what s_server sends back, so the
//    client's TLS is checked against code nobody here wrote;
// 3. speaks SOCKS5 inside TLS through s_server's standard input and output:
//    reads the options byte and the CONNECT request, answers as scripted or,
//    by default, dials the requested HAN peer (loopback addresses only; any
//    other destination is answered "connection not allowed") and pipes the
//    bytes both ways.
// Packets towards the client can be split and joined at random, and mixed
// with empty packets. The simulator can go silent at any step. It is written
// with plain sockets and threads, independent of the production classes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testsupport::gatewaysim {

using Bytes = std::vector<std::uint8_t>;

enum class Stall {
  None,
  Greeting,   // never answers the greeting
  Handshake,  // records the client's packets, answers none, never starts TLS
  Options,    // never answers the options byte
  Connect,    // never answers the CONNECT request
};

struct Script {
  Bytes greeting_reply = {0x05, 0x06};
  Bytes options_reply = {0x00};
  // The CONNECT reply to send instead of dialling; after a reply with code 0
  // the simulator then echoes every byte back (no HAN peer involved).
  std::optional<Bytes> connect_reply;
  // Sent inside TLS right after the CONNECT reply, in the same write.
  Bytes after_reply;
  Stall stall = Stall::None;
  // Towards the client: cut s_server's output into packets of random size,
  // send several packets in one write or one packet in several writes.
  bool random_split = false;
  // Towards the client: put empty packets between the others.
  bool zero_length_packets = false;
  std::uint32_t seed = 1;
  // The loopback port to listen on (0: one the kernel picks), e.g. to come
  // back where an earlier simulator was.
  std::uint16_t port = 0;
  // PEM files of a certificate and its key to present instead of new ones
  // (an earlier simulator's, copied away before it ended).
  std::filesystem::path certificate, key;
};

// What the simulator saw on one connection.
struct Seen {
  Bytes greeting;
  Bytes options;
  Bytes connect_request;
  // The state byte of the client's packets, repeats collapsed (1, 2, 3 for a
  // complete set-up).
  Bytes states;
  // The payload of the client's first packet: the start of its ClientHello.
  Bytes first_packet;
  // A header with a version other than 0x01 arrived from the client.
  bool bad_header = false;
  // A packet of the client carried a TLS alert record (content type 21), such
  // as the close_notify that ends a connection cleanly.
  bool client_alert = false;
};

class GatewaySim {
 public:
  explicit GatewaySim(Script script = {});
  ~GatewaySim();  // closes every connection and ends s_server
  GatewaySim(const GatewaySim&) = delete;
  GatewaySim& operator=(const GatewaySim&) = delete;

  std::uint16_t Port() const;
  // The simulator's certificate (PEM), to pin or inspect.
  std::filesystem::path CertificatePem() const;
  std::filesystem::path KeyPem() const;

  // How many connections were accepted so far.
  int Connections() const;
  // What the latest connection saw so far.
  Seen Latest() const;
  // Waits until `n` connections have ended (or `timeout_ms` elapsed).
  bool WaitClosed(int n, int timeout_ms = 10000) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::testsupport::gatewaysim
