/*
 * Builds the asio SSL contexts for the local TLS links of multiplex channels through the brainpool
 * helper: a server context for active channels and a client context for passive ones. Both start
 * from the same group list and the same way of loading an own certificate. Peer checks are
 * installed as callbacks that verify the presented chain with the channel's external certificate
 * as the only anchor and then print the certificates. The client check also matches the name given
 * by ServerName. Printing is serialised by one process-wide mutex.
 */
#include "connector/mux_tls.h"

#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "connector/host_port.h"
#include "crypto/brainpool/tls_context.h"
#include "crypto/brainpool/verify.h"
#include "crypto/certinfo/certinfo.h"

namespace orvane::connector {
namespace {

namespace bp = crypto::brainpool;
using platform::error::Error;
using platform::error::Result;

// Only the role and the groups are set here; callers add certificates and peer checks.
bp::TlsConfig BaseConfig(bp::TlsRole role) {
  bp::TlsConfig tls;
  tls.role = role;
  // The default suites are the four of the local links, in their order.
  tls.groups = {bp::kGroupBrainpoolP256r1,
                bp::kGroupBrainpoolP384r1,
                bp::kGroupBrainpoolP512r1,
                bp::kGroupP256,
                bp::kGroupP384,
                bp::kGroupP521};
  return tls;
}

void UseOwnCertificate(bp::TlsConfig& tls, const TlsCertificate& own) {
  // The leaf is the chain's first entry. The pointers are borrowed from `own`, which keeps
  // ownership.
  tls.certificate = own.chain.front().get();
  tls.private_key = own.key.get();
  // Entries after the leaf are sent along with it as intermediates.
  for (std::size_t i = 1; i < own.chain.size(); ++i) tls.chain.push_back(own.chain[i].get());
}

// Written whole per certificate, so texts of two handshakes at once do not
// interleave.
void PrintPeerTexts(std::span<X509* const> chain, X509* ext) {
  // A single mutex for the whole process, shared by every handshake that prints.
  static std::mutex stdoutMutex;
  auto text = [](X509* cert) {
    auto rendered = crypto::certinfo::CertificateText(cert);
    // A certificate that cannot be rendered contributes only a newline.
    return (rendered ? *rendered : std::string()) + "\n";
  };
  // The external certificate is rendered once, outside the lock, and appended after each peer
  // certificate.
  const std::string extText = text(ext);
  std::lock_guard lock(stdoutMutex);
  for (X509* cert : chain) {
    const std::string out = text(cert) + extText;
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fflush(stdout);
}

// A local client's chain: it must lead to `ext` (which may be the client's
// own certificate) and be valid now; a certificate naming its usages must be
// meant for TLS clients.
Error VerifyClientChain(std::span<X509* const> chain, X509* ext) {
  if (chain.empty()) return Error::New("x509: no client certificate");
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  auto freeStack = [](STACK_OF(X509) * stack) { sk_X509_free(stack); };
  // sk_X509_free releases only the stack, not the certificates in it, which stay owned by `chain`.
  std::unique_ptr<STACK_OF(X509), decltype(freeStack)> untrusted(sk_X509_new_null(), freeStack);
  // `ext` is the store's only certificate, so it is the only anchor a chain can end at.
  if (!store || !ctx || !untrusted || X509_STORE_add_cert(store.get(), ext) != 1) {
    return Error::New("x509: out of memory");
  }
  // Everything after the client's leaf is offered as untrusted intermediates.
  for (std::size_t i = 1; i < chain.size(); ++i) sk_X509_push(untrusted.get(), chain[i]);
  if (X509_STORE_CTX_init(ctx.get(), store.get(), chain.front(), untrusted.get()) != 1) {
    return Error::New("x509: out of memory");
  }
  // The validity dates are compared below on 64-bit times; the library's own
  // comparison goes through the device's 32-bit time_t.
  X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  // This rejects certificates whose key usage extensions exclude TLS client use.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_CLIENT);
  if (X509_verify_cert(ctx.get()) != 1) {
    return Error::New(std::string("x509: ") +
                      X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
  }
  const auto now = std::chrono::system_clock::now();
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
  // Every certificate of the built chain is checked, including the anchor `ext`; for a leaf signed
  // by `ext`, both the leaf and `ext` must be valid now.
  for (int i = 0; i < sk_X509_num(built); ++i) {
    if (!bp::ValidAt(sk_X509_value(built, i), now)) {
      return Error::New("x509: certificate has expired or is not yet valid");
    }
  }
  return {};
}

Error CheckName(X509* leaf, const std::string& name) {
  boost::system::error_code notIp;
  boost::asio::ip::make_address(name, notIp);
  const int matched = notIp ? X509_check_host(leaf, name.data(), name.size(), 0, nullptr)
                            : X509_check_ip_asc(leaf, name.c_str(), 0);
  if (matched == 1) return {};
  return Error::New("x509: certificate is not valid for " + name);
}

}  // namespace

// The common name of `ExtCert` takes precedence; an empty or unreadable common name falls back to
// the host of DestAddress, and an unsplittable address yields an empty string.
std::string ServerName(const MuxChannelConfig& config) {
  if (config.ExtCert) {
    X509_NAME* subject = X509_get_subject_name(config.ExtCert.get());
    // Only the first common-name entry of the subject is used.
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at >= 0) {
      ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
      unsigned char* utf8 = nullptr;
      // ASN1_STRING_to_UTF8 allocates the buffer, so it is freed on both the success path and the
      // empty path.
      const int length = ASN1_STRING_to_UTF8(&utf8, data);
      if (length > 0) {
        std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
        return name;
      }
      OPENSSL_free(utf8);
    }
  }
  auto split = SplitHostPort(config.DestAddress);
  return split ? split->host : std::string();
}

Result<std::shared_ptr<boost::asio::ssl::context>> InitTLSConfigMuxActive(
    const MuxChannelConfig& config) {
  // An active channel accepts local clients, so its context is a server one; `IntCert` is
  // dereferenced without a check.
  auto tls = BaseConfig(bp::TlsRole::Server);
  UseOwnCertificate(tls, *config.IntCert);
  if (config.ExtCert) {
    tls.require_peer_certificate = true;
    // The callback holds its own copy of the `ExtCert` handle, so it does not depend on `config`
    // staying alive.
    tls.verify_peer = [ext = config.ExtCert](std::span<X509* const> chain) -> Error {
      if (auto err = VerifyClientChain(chain, ext.get())) return err;
      // Certificates are printed only after the chain has passed verification.
      PrintPeerTexts(chain, ext.get());
      return {};
    };
  } else {
    // No client certificate is requested at all.
    tls.require_peer_certificate = false;
  }
  return bp::MakeTlsContext(tls);
}

Result<std::shared_ptr<boost::asio::ssl::context>> InitTLSConfigMuxPassive(
    const MuxChannelConfig& config) {
  auto tls = BaseConfig(bp::TlsRole::Client);
  if (config.IntCert) UseOwnCertificate(tls, *config.IntCert);
  // The expected name is computed once, when the context is built, not per handshake.
  tls.verify_peer = [ext = config.ExtCert,
                     name = ServerName(config)](std::span<X509* const> chain) -> Error {
    X509* root = ext.get();
    // `ext` is the only root, and validity is checked against the current time.
    if (auto err = bp::VerifyServerChain(chain, std::span<X509* const>(&root, 1),
                                         std::chrono::system_clock::now())) {
      return err;
    }
    // The name is checked against the server's leaf, the chain's first entry.
    if (auto err = CheckName(chain.front(), name)) return err;
    PrintPeerTexts(chain, root);
    return {};
  };
  return bp::MakeTlsContext(tls);
}

}  // namespace orvane::connector
