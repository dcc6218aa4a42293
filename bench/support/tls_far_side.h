// A benchmark's TLS far side in this process, as lean as a TLS server gets:
// one thread per connection, one poll loop, OpenSSL over memory BIOs, reads
// of up to 256 KiB. Both TLS paths of a benchmark end here, so that no
// comparison is decided by a far side slower than the relays under test.
//
// Its TLS is a default OpenSSL server's, pinned to TLS 1.2: OpenSSL's cipher
// suites, and the client's order decides, so a client gets the suite and the
// group it offers first. That is what the service meets in the field and
// what its own configurations then negotiate (ECDHE-ECDSA-AES128-SHA256).
//
// Gateway: the exchange of the gateway's proxy as the test simulator
// (tests/support/gatewaysim) speaks it, without its s_server process, pipes
// and four threads per connection. It reads the 3-byte greeting and answers
// {5, 6}, de-frames the client's packets (0x01, state, 16-bit length,
// payload) into OpenSSL, asks for a client certificate and takes it as it is
// (as `openssl s_server -verify` does), answers the options byte and the CONNECT request
// inside TLS, dials the named loopback HAN peer and relays; what goes back
// leaves as records in packets of state 1, as the simulator sends them. Its
// certificate is on brainpoolP384r1, and it knows the Brainpool groups
// besides OpenSSL's own, as a gateway does: without them OpenSSL refuses a
// client certificate on a Brainpool curve.
// Direct: TLS as it is, without a client certificate, each connection relayed
// to a fixed loopback port; its certificate is on P-256, which a client that
// offers only the NIST groups (the service's direct-TLS link) can use.
//
// Threads inherit the affinity of the thread that builds the far side (a
// benchmark pins it to its endpoint cores). Bench code only: OpenSSL and
// sockets, none of the production classes.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>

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
  // The own certificate, e.g. as a client's trust anchor.
  X509* Certificate() const;
  // "ECDHE-ECDSA-AES128-SHA256 on prime256v1": the suite and the group of
  // the last handshake (empty before the first).
  std::string Negotiated() const;

 private:
  TlsFarSide(bool framed, std::uint16_t targetPort);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::bench
