/*
 * Turns a TlsConfig into an OpenSSL-backed asio TLS context pinned to TLS 1.2. MakeTlsContext sets
 * the suite list, the named groups, the own certificate and the peer check, in that order. When a
 * hook is given, VerifyWithHook takes over chain verification for every handshake. The hook lives
 * in the SSL_CTX's ex-data, and each rejection is stored in the SSL's ex-data, where
 * PeerVerifyError reads it after the handshake. Both ex-data slots are allocated once per process,
 * and OpenSSL deletes their contents when it frees the owning object. Any failing step makes
 * MakeTlsContext return that step's error and drop the partly built context.
 */
#include "crypto/brainpool/tls_context.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "crypto/brainpool/curves.h"
#include "platform/ossl/ossl.h"

namespace orvane::crypto::brainpool {

namespace ossl = platform::ossl;
namespace ssl = boost::asio::ssl;

namespace {

// Maps a TLS cipher suite id to the OpenSSL cipher name used in the cipher list string.
struct SuiteName {
  std::uint16_t id;
  const char* name;
};
// The only suites CipherList accepts; an id absent here makes the whole configuration fail.
constexpr SuiteName kSuiteNames[] = {
    {kEcdheEcdsaAes128CbcSha256, "ECDHE-ECDSA-AES128-SHA256"},
    {kEcdheRsaAes128CbcSha256, "ECDHE-RSA-AES128-SHA256"},
    {kEcdheEcdsaAes128GcmSha256, "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {kEcdheRsaAes128GcmSha256, "ECDHE-RSA-AES128-GCM-SHA256"},
};

// Example: 0xC02C gives "0xC02C"; the eight-byte buffer holds the seven characters and the
// terminator.
std::string Hex(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", id);
  return text;
}

// Builds the colon-separated OpenSSL cipher list in the caller's order, where the first occurrence
// wins. Example: {0xC02B, 0xC023, 0xC02B} gives
// "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-SHA256".
Result<std::string> CipherList(const std::vector<std::uint16_t>& suites) {
  std::string list;
  std::vector<std::uint16_t> seen;
  for (std::uint16_t id : suites) {
    const auto* entry = std::find_if(std::begin(kSuiteNames), std::end(kSuiteNames),
                                     [id](const SuiteName& s) { return s.id == id; });
    // An unknown id fails the call even when it follows known ones.
    if (entry == std::end(kSuiteNames)) {
      return Error::New("tls: unsupported cipher suite " + Hex(id));
    }
    // A repeated id is skipped, not refused.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
      continue;
    }
    seen.push_back(id);
    if (!list.empty()) {
      list += ':';
    }
    list += entry->name;
  }
  // Reached only with an empty input vector, since every other path either adds a name or returns
  // an error.
  if (list.empty()) {
    return Error::New("tls: no cipher suites configured");
  }
  return list;
}

// Ex-data slots: the hook lives with the SSL_CTX, its last rejection with the
// SSL. Both are freed by OpenSSL together with their owner.
void FreeHook(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  // Runs when OpenSSL frees the SSL_CTX; ptr is the heap copy made by ApplyPeerCheck, and deleting
  // null is harmless for a context without a hook.
  delete static_cast<VerifyPeer*>(ptr);
}
void FreeError(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<Error*>(ptr);
}

// The function-local static allocates the index on first use, and C++ static initialisation makes
// concurrent first calls share one index; context building and the handshake callback both rely on
// it.
int HookIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeHook);
  return index;
}
int ErrorIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeError);
  return index;
}

// Keeps one Error per SSL. An existing slot is overwritten even by an empty Error, so a later
// accepting check clears an earlier rejection. With no slot yet, only a non-empty Error allocates
// one. If storing fails, the copy is deleted and PeerVerifyError reports nothing.
void KeepError(SSL* ssl, Error error) {
  auto* previous = static_cast<Error*>(SSL_get_ex_data(ssl, ErrorIndex()));
  if (previous != nullptr) {
    *previous = std::move(error);
    return;
  }
  if (error) {
    auto* kept = new Error(std::move(error));
    if (SSL_set_ex_data(ssl, ErrorIndex(), kept) != 1) {
      delete kept;
    }
  }
}

// Replaces X509_verify_cert for the whole handshake: the peer chain goes to
// the hook and nothing else is checked.
int VerifyWithHook(X509_STORE_CTX* store_ctx, void* arg) {
  auto* hook = static_cast<VerifyPeer*>(arg);
  // The SSL that owns this verification is reached through the store context's ex-data; it is
  // checked for null below, and without it nothing is kept.
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));

  std::vector<X509*> chain;
  if (X509* leaf = X509_STORE_CTX_get0_cert(store_ctx); leaf != nullptr) {
    chain.push_back(leaf);
  }
  // The untrusted stack holds the peer's extra certificates and may hold the leaf again; comparing
  // pointers keeps each certificate once, with the leaf first.
  if (STACK_OF(X509)* presented = X509_STORE_CTX_get0_untrusted(store_ctx); presented != nullptr) {
    for (int i = 0; i < sk_X509_num(presented); ++i) {
      X509* cert = sk_X509_value(presented, i);
      if (std::find(chain.begin(), chain.end(), cert) == chain.end()) {
        chain.push_back(cert);
      }
    }
  }

  Error result;
  if (chain.empty()) {
    result = Error::New("tls: peer presented no certificate");
  } else {
    // No exception may cross into OpenSSL's C code, so any throw becomes a rejection, carrying the
    // exception's text where there is one.
    try {
      result = (*hook)(std::span<X509* const>(chain));
    } catch (const std::exception& e) {
      result = Error::New(std::string("tls: peer check failed: ") + e.what());
    } catch (...) {
      result = Error::New("tls: peer check failed");
    }
  }
  if (ssl != nullptr) {
    KeepError(ssl, result);
  }
  if (result) {
    // Returning 0 with an error code set makes OpenSSL abort the handshake, because
    // SSL_VERIFY_PEER is in the mode.
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  X509_STORE_CTX_set_error(store_ctx, X509_V_OK);
  return 1;
}

// The OpenSSL NID of a TLS named group id, or 0 for ids outside 23..29.
int GroupNid(std::uint16_t group) {
  if (group == kGroupX25519) {
    return NID_X25519;
  }
  // CurveForCurveId covers 23..28; X25519 (29) is not one of its curves and is mapped above.
  const Curve* curve = CurveForCurveId(group);
  return curve != nullptr ? curve->Nid() : 0;
}

// Translates every id in order and sets the result as the context's group list. One unknown id
// fails the whole list, and the order given becomes the preference order.
Error ApplyGroups(SSL_CTX* ctx, const std::vector<std::uint16_t>& groups) {
  if (groups.empty()) {
    return Error::New("tls: no named groups configured");
  }
  std::vector<int> nids;
  for (std::uint16_t group : groups) {
    const int nid = GroupNid(group);
    if (nid == 0) {
      return Error::New("tls: unsupported named group " + std::to_string(group));
    }
    nids.push_back(nid);
  }
  if (SSL_CTX_set1_groups(ctx, nids.data(), static_cast<long>(nids.size())) != 1) {
    return ossl::LastError("tls: setting the named groups");
  }
  return {};
}

// Both absent is allowed for a client and an error for a server; exactly one absent is always an
// error.
Error ApplyOwnCertificate(SSL_CTX* ctx, const TlsConfig& config) {
  if (config.certificate == nullptr && config.private_key == nullptr) {
    return config.role == TlsRole::Server ? Error::New("tls: a server needs its own certificate")
                                          : Error();
  }
  if (config.certificate == nullptr || config.private_key == nullptr) {
    return Error::New("tls: own certificate and private key must be given together");
  }
  if (SSL_CTX_use_certificate(ctx, config.certificate) != 1) {
    return ossl::LastError("tls: own certificate");
  }
  if (SSL_CTX_use_PrivateKey(ctx, config.private_key) != 1) {
    return ossl::LastError("tls: own private key");
  }
  // Catches a key that loaded fine but belongs to a different certificate, before any handshake.
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return ossl::LastError("tls: own private key does not match the certificate");
  }
  // SSL_CTX_add1_chain_cert takes its own reference, so the caller's borrowed pointers may go away
  // after MakeTlsContext returns.
  for (X509* cert : config.chain) {
    if (SSL_CTX_add1_chain_cert(ctx, cert) != 1) {
      return ossl::LastError("tls: own certificate chain");
    }
  }
  return {};
}

Error ApplyPeerCheck(SSL_CTX* ctx, const TlsConfig& config) {
  int mode = SSL_VERIFY_PEER;
  // The flag has no meaning for a client. For a server without it, a client that sends no
  // certificate passes, and one that sends a certificate is still checked.
  if (config.role == TlsRole::Server && config.require_peer_certificate) {
    mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  }
  if (config.verify_peer) {
    // The context owns this copy of the hook through its ex-data. The same pointer is passed as
    // the callback argument, so VerifyWithHook needs no ex-data lookup.
    auto* hook = new VerifyPeer(config.verify_peer);
    if (SSL_CTX_set_ex_data(ctx, HookIndex(), hook) != 1) {
      delete hook;
      return ossl::LastError("tls: installing the peer check");
    }
    // SSL_VERIFY_PEER stays set: with SSL_VERIFY_NONE a rejection by the
    // callback would be ignored.
    SSL_CTX_set_verify(ctx, mode, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, VerifyWithHook, hook);
    return {};
  }
  // Roots are added to the context's own store, which takes a reference to each.
  if (!config.trusted_roots.empty()) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (X509* root : config.trusted_roots) {
      if (X509_STORE_add_cert(store, root) != 1) {
        return ossl::LastError("tls: trusted root");
      }
    }
    SSL_CTX_set_verify(ctx, mode, nullptr);
    return {};
  }
  // Reached only with no hook and no roots: a server that does not require a client certificate
  // neither asks for one nor checks it.
  if (config.role == TlsRole::Server && !config.require_peer_certificate) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return {};
  }
  // A client, or a server requiring a client certificate, that has nothing to check the peer
  // against.
  return Error::New("tls: no way to check the peer: neither a peer check nor trusted roots");
}

}  // namespace

// The steps run in a fixed order and each failure returns at once; the shared_ptr then frees the
// context along with anything already installed in it.
Result<std::shared_ptr<ssl::context>> MakeTlsContext(const TlsConfig& config) {
  // Empties the OpenSSL error queue so that each LastError call below reports errors of this call
  // only.
  ossl::ClearErrors();
  std::shared_ptr<ssl::context> context;
  try {
    // asio's context constructor throws on failure instead of returning a code; its leftover queue
    // entries are cleared before returning.
    context = std::make_shared<ssl::context>(
        config.role == TlsRole::Server ? ssl::context::tls_server : ssl::context::tls_client);
  } catch (const std::exception& e) {
    ossl::ClearErrors();
    return Error::New(std::string("tls: creating the context: ") + e.what());
  }
  SSL_CTX* ctx = context->native_handle();

  // Both bounds are set to TLS 1.2, so neither older versions nor TLS 1.3 can be negotiated.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return ossl::LastError("tls: pinning TLS 1.2");
  }
  auto ciphers = CipherList(config.cipher_suites);
  if (!ciphers) {
    return ciphers.error();
  }
  if (SSL_CTX_set_cipher_list(ctx, ciphers->c_str()) != 1) {
    return ossl::LastError("tls: setting the cipher suites");
  }
  if (Error err = ApplyGroups(ctx, config.groups)) {
    return err;
  }
  if (config.role == TlsRole::Server) {
    // The server's own suite and group order decides, not the client's.
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  }
  // With no session cache and no tickets, every handshake is a full one, because a resumed session
  // would skip the peer check; renegotiation is refused as well.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  if (Error err = ApplyOwnCertificate(ctx, config)) {
    return err;
  }
  if (Error err = ApplyPeerCheck(ctx, config)) {
    return err;
  }
  // Leaves the queue empty on success, so no stale entry is blamed on a later, unrelated call.
  ossl::ClearErrors();
  return context;
}

Error PeerVerifyError(const SSL* ssl) {
  if (ssl == nullptr) {
    return {};
  }
  const auto* kept = static_cast<const Error*>(SSL_get_ex_data(ssl, ErrorIndex()));
  // Returns a copy of the kept Error; an SSL whose hook never rejected has no slot and yields the
  // empty Error.
  return kept != nullptr ? *kept : Error();
}

}  // namespace orvane::crypto::brainpool
