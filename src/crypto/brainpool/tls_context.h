// Builds every TLS context of the system: TLS 1.2 only, a fixed set of ECDHE
// suites, the named groups by their TLS ids (the Brainpool groups 26, 27, 28
// included) and the peer check replaced by a hook of the caller.
//
//   brainpool::TlsConfig config;
//   config.role = brainpool::TlsRole::Client;
//   config.groups = {26, 27, 28, 23, 24, 25};
//   config.certificate = cert.get();             // borrowed, read during the call only
//   config.private_key = key.get();
//   config.verify_peer = [](std::span<X509* const> chain) -> Error { ... };
//   auto context = brainpool::MakeTlsContext(config);
//   if (!context) return context.error();
//   boost::asio::ssl::stream<tcp::socket> stream(executor, **context);
//
// After a failed handshake, PeerVerifyError(stream.native_handle()) gives the
// very Error the hook returned (identity kept, so Is() works), to log or match.
//
// What OpenSSL imposes on these contexts (all observable on the wire):
// - the curve of an ECDSA certificate must be a group both peers list: a
//   client that offers no Brainpool group gets "no shared cipher" from a
//   server with a Brainpool certificate, and a server refuses a client
//   certificate on a curve missing from its own or the client's groups
//   ("wrong curve");
// - a client refuses a server that picks a group it did not offer;
// - the ClientHello also carries the renegotiation SCSV (0x00FF) and lists
//   the compressed point formats besides the uncompressed one (points sent
//   are always uncompressed);
// - error texts of the handshake itself are OpenSSL's.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/error/error.h"

namespace orvane::crypto::brainpool {

using platform::error::Error;
using platform::error::Result;

enum class TlsRole { Client, Server };

// TLS 1.2 cipher suite ids.
inline constexpr std::uint16_t kEcdheEcdsaAes128CbcSha256 = 0xC023;
inline constexpr std::uint16_t kEcdheRsaAes128CbcSha256 = 0xC027;
inline constexpr std::uint16_t kEcdheEcdsaAes128GcmSha256 = 0xC02B;
inline constexpr std::uint16_t kEcdheRsaAes128GcmSha256 = 0xC02F;

// TLS named group ids.
inline constexpr std::uint16_t kGroupP256 = 23;
inline constexpr std::uint16_t kGroupP384 = 24;
inline constexpr std::uint16_t kGroupP521 = 25;
inline constexpr std::uint16_t kGroupBrainpoolP256r1 = 26;
inline constexpr std::uint16_t kGroupBrainpoolP384r1 = 27;
inline constexpr std::uint16_t kGroupBrainpoolP512r1 = 28;
inline constexpr std::uint16_t kGroupX25519 = 29;

// The peer check. `chain` is what the peer presented, its own certificate
// first; the pointers are valid during the call only (X509_up_ref to keep
// one). Return the empty Error to accept the peer; any other Error aborts the
// handshake and is kept for PeerVerifyError(). An exception thrown by the hook
// rejects the peer too. Runs on the thread that drives the handshake.
using VerifyPeer = std::function<Error(std::span<X509* const> chain)>;

struct TlsConfig {
  TlsRole role = TlsRole::Client;

  // Offered (client) or accepted (server) in this order. Ids outside 0xC023,
  // 0xC027, 0xC02B, 0xC02F are refused. A repeated id is offered once: the
  // TLS library cannot send a suite twice.
  std::vector<std::uint16_t> cipher_suites = {kEcdheEcdsaAes128CbcSha256, kEcdheRsaAes128CbcSha256,
                                              kEcdheEcdsaAes128GcmSha256, kEcdheRsaAes128GcmSha256};

  // Named groups by TLS id, in preference order; a server applies its own
  // order (server preference). Ids outside 23..29 are refused. Must not be
  // empty: the library's default list holds no Brainpool group.
  std::vector<std::uint16_t> groups;

  // Own certificate, its key and the intermediates sent after it. Borrowed:
  // read (and reference-counted by the context) during MakeTlsContext only.
  // Required for servers, optional for clients.
  X509* certificate = nullptr;
  EVP_PKEY* private_key = nullptr;
  std::vector<X509*> chain;

  // Trust anchors for the library's own chain check, used only when
  // verify_peer is empty. Borrowed like the certificate.
  std::vector<X509*> trusted_roots;

  // Replaces the library's chain check when set (trusted_roots are then not
  // consulted by the library; a hook may use them itself).
  VerifyPeer verify_peer;

  // Servers only: whether a client must present a certificate. With false a
  // client certificate is still requested and, when sent, checked.
  bool require_peer_certificate = true;
};

// A new context for `config`. Its peer check is, in this order: verify_peer
// when set; else the library's chain check against trusted_roots when any are
// given; else, for a server with require_peer_certificate false, none at all.
// A client with neither a hook nor roots is refused: it would accept any
// server. Errors begin with "tls: ".
Result<std::shared_ptr<boost::asio::ssl::context>> MakeTlsContext(const TlsConfig& config);

// The Error the verification hook returned during the last handshake on
// `ssl`, or the empty Error when the hook accepted or did not run.
Error PeerVerifyError(const SSL* ssl);

}  // namespace orvane::crypto::brainpool
