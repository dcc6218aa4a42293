// A benchmark's far side for the gateway path: the proxy's exchange as the
// gateway simulator (tests/support/gatewaysim) speaks it, without its pipes,
// its openssl s_server process and its four threads per connection.
//
// Per accepted connection, one thread: it reads the 3-byte greeting and
// answers {5, 6}, de-frames the client's packets (0x01, state, 16-bit length,
// payload) into OpenSSL's memory BIO, terminates TLS 1.2 with a
// brainpoolP384r1 certificate (the simulator's groups, server preference and
// client certificate request), answers the options byte and the CONNECT
// request inside TLS, dials the named loopback HAN peer and then relays with
// one poll loop: records out of the packets to the peer, the peer's bytes
// back as records in packets (state 1, as the simulator sends).
//
// Threads inherit the affinity of the thread that builds the stand-in (a
// benchmark pins it to its endpoint cores). Bench code only: OpenSSL and
// sockets, none of the production classes.
#pragma once

#include <cstdint>
#include <memory>

namespace orvane::bench {

class GatewayStandIn {
 public:
  GatewayStandIn();
  ~GatewayStandIn();  // ends every connection
  GatewayStandIn(const GatewayStandIn&) = delete;
  GatewayStandIn& operator=(const GatewayStandIn&) = delete;

  std::uint16_t Port() const;
  // CPU seconds of the connections' threads that have ended so far.
  double CpuSeconds() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::bench
