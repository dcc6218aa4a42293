#include "crypto/brainpool/verify.h"

#include <openssl/x509v3.h>

#include "crypto/brainpool/curves.h"
#include "platform/ossl/ossl.h"

namespace orvane::crypto::brainpool {

namespace ossl = platform::ossl;

namespace {

Error VerifyError(int code) {
  switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return Error::New("x509: certificate has expired or is not yet valid");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    // An issuer of the right name whose key did not make the signature is
    // not the authority either.
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return Error::New("x509: certificate signed by unknown authority");
    default:
      return Error::New(std::string("x509: ") + X509_verify_cert_error_string(code));
  }
}

bool AllowsServerAuth(X509* cert) {
  if ((X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) == 0) {
    return true;  // no extended key usage: unrestricted
  }
  return (X509_get_extended_key_usage(cert) & (XKU_SSL_SERVER | XKU_ANYEKU)) != 0;
}

}  // namespace

// ASN1_TIME_to_tm only splits the text into fields; the arithmetic is
// std::chrono's.
std::optional<std::chrono::sys_seconds> TimeOf(const ASN1_TIME* time) {
  struct tm parts {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year{parts.tm_year + 1900},
                            month{static_cast<unsigned>(parts.tm_mon + 1)},
                            day{static_cast<unsigned>(parts.tm_mday)}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date} + hours{parts.tm_hour} + minutes{parts.tm_min} + seconds{parts.tm_sec};
}

bool ValidAt(X509* cert, std::chrono::system_clock::time_point now) {
  const auto not_before = TimeOf(X509_get0_notBefore(cert));
  const auto not_after = TimeOf(X509_get0_notAfter(cert));
  return not_before && not_after && *not_before <= now && now <= *not_after;
}

Error VerifyServerChain(std::span<X509* const> chain, std::span<X509* const> roots,
                        std::chrono::system_clock::time_point now) {
  if (chain.empty()) {
    return Error::New("x509: no certificate to verify");
  }
  for (X509* cert : chain) {
    if (Error refused = CheckCertificateKey(cert)) {
      return refused;
    }
  }
  ossl::ClearErrors();
  ossl::X509StorePtr store(X509_STORE_new());
  ossl::X509StackPtr intermediates(sk_X509_new_null());
  ossl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !intermediates || !ctx) {
    return ossl::LastError("x509");
  }
  for (X509* root : roots) {
    if (X509_STORE_add_cert(store.get(), root) != 1) {
      return ossl::LastError("x509: adding a root");
    }
  }
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (sk_X509_push(intermediates.get(), chain[i]) <= 0) {
      return ossl::LastError("x509");
    }
    X509_up_ref(chain[i]);  // the stack owns what it holds
  }
  if (X509_STORE_CTX_init(ctx.get(), store.get(), chain[0], intermediates.get()) != 1) {
    return ossl::LastError("x509");
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // Every root is an anchor, also one that is not self-signed (a pinned peer).
  // The validity dates are checked below instead: OpenSSL's own check takes
  // a time_t, 32 bits on the device, which cannot hold a time past 2038.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);

  const int verified = X509_verify_cert(ctx.get());
  const int code = X509_STORE_CTX_get_error(ctx.get());
  ossl::ClearErrors();
  if (verified != 1) {
    return VerifyError(code);
  }
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; i < sk_X509_num(built); ++i) {
    if (!ValidAt(sk_X509_value(built, i), now)) {
      return VerifyError(X509_V_ERR_CERT_HAS_EXPIRED);
    }
  }
  for (int i = 0; i < sk_X509_num(built); ++i) {
    if (!AllowsServerAuth(sk_X509_value(built, i))) {
      return Error::New("x509: certificate specifies an incompatible key usage");
    }
  }
  return {};
}

}  // namespace orvane::crypto::brainpool
