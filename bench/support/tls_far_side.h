// A benchmark's TLS far side in this process, as lean as a TLS server gets:
// one thread per connection, one poll loop, OpenSSL over memory BIOs, reads
// of up to 256 KiB, a brainpoolP384r1 certificate, TLS 1.2 with the groups
// brainpoolP256r1/P384r1/P512r1, P-256/384/521 in the server's order. Both
// TLS paths of a benchmark end here, so that no comparison is decided by a
// far side slower than the relays under test.
//
// Gateway: the exchange of the gateway's proxy as the test simulator
// (tests/support/gatewaysim) speaks it, without its s_server process, pipes
// and four threads per connection. It reads the 3-byte greeting and answers
// {5, 6}, de-frames the client's packets (0x01, state, 16-bit length,
// payload) into OpenSSL, asks for a client certificate and takes it as it is
// (as `openssl s_server -verify` does), answers the options byte and the CONNECT request
// inside TLS, dials the named loopback HAN peer and relays; what goes back
// leaves as records in packets of state 1, as the simulator sends them.
// Direct: TLS as it is, without a client certificate (as the stunnel server
// before it), each connection relayed to a fixed loopback port.
//
// Threads inherit the affinity of the thread that builds the far side (a
// benchmark pins it to its endpoint cores). Bench code only: OpenSSL and
// sockets, none of the production classes.
#pragma once

#include <cstdint>
#include <memory>

namespace orvane::bench {

class TlsFarSide {
 public:
  static TlsFarSide Gateway();
  static TlsFarSide Direct(std::uint16_t targetPort);
  ~TlsFarSide();  // ends every connection
  TlsFarSide(const TlsFarSide&) = delete;
  TlsFarSide& operator=(const TlsFarSide&) = delete;

  std::uint16_t Port() const;
  // CPU seconds of the connections' threads so far.
  double CpuSeconds() const;

 private:
  TlsFarSide(bool framed, std::uint16_t targetPort);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::bench
