// Small RAII holders for OpenSSL objects and the one way to turn OpenSSL's
// per-thread error queue into an Error.
//
// Every holder is a std::unique_ptr with a deleter that calls the matching
// OpenSSL free function, so an object is released on every path:
//
//   ossl::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
//   if (!cert) return ossl::LastError("x509");
//
// Usage of the error queue: call ClearErrors() before an operation whose
// failure you report, and LastError() right after it fails. LastError drains
// the queue so no stale entry leaks into the next operation on this thread.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace orvane::platform::ossl {

namespace detail {
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept { Free(p); }
};
void FreeX509Stack(STACK_OF(X509) * stack);
void FreeBio(BIO* bio);
}  // namespace detail

template <class T, void (*Free)(T*)>
using Holder = std::unique_ptr<T, detail::Deleter<T, Free>>;

using X509Ptr = Holder<X509, X509_free>;
using X509ReqPtr = Holder<X509_REQ, X509_REQ_free>;
using X509NamePtr = Holder<X509_NAME, X509_NAME_free>;
using X509ExtensionPtr = Holder<X509_EXTENSION, X509_EXTENSION_free>;
using X509StorePtr = Holder<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = Holder<X509_STORE_CTX, X509_STORE_CTX_free>;
// Owns the stack and every certificate in it (sk_X509_pop_free).
using X509StackPtr = Holder<STACK_OF(X509), detail::FreeX509Stack>;
using EvpPkeyPtr = Holder<EVP_PKEY, EVP_PKEY_free>;
using EvpCipherCtxPtr = Holder<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using EvpCipherPtr = Holder<EVP_CIPHER, EVP_CIPHER_free>;  // for EVP_CIPHER_fetch results
using BioPtr = Holder<BIO, detail::FreeBio>;
using BignumPtr = Holder<BIGNUM, BN_free>;
using BnCtxPtr = Holder<BN_CTX, BN_CTX_free>;
using EcGroupPtr = Holder<EC_GROUP, EC_GROUP_free>;
using EcPointPtr = Holder<EC_POINT, EC_POINT_free>;
using Asn1IntegerPtr = Holder<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1ObjectPtr = Holder<ASN1_OBJECT, ASN1_OBJECT_free>;
using OsslLibCtxPtr = Holder<OSSL_LIB_CTX, OSSL_LIB_CTX_free>;

// Decodes `der` with an OpenSSL d2i function into the holder `Ptr`. Empty
// unless `der` is exactly one object: bytes after it fail like malformed ones.
template <class Ptr>
Ptr DecodeWhole(typename Ptr::pointer (*d2i)(typename Ptr::pointer*, const unsigned char**, long),
                std::span<const unsigned char> der) {
  const unsigned char* cursor = der.data();
  Ptr object(d2i(nullptr, &cursor, static_cast<long>(der.size())));
  if (cursor != der.data() + der.size()) object.reset();
  return object;
}

// Forgets every queued OpenSSL error of this thread.
void ClearErrors();

// The text of the oldest queued error of this thread (the root cause), or
// "unknown error" when the queue is empty. Drains the queue.
std::string TakeErrorText();

// An Error "<prefix>: <reason>" built from TakeErrorText(); drains the queue.
error::Error LastError(std::string_view prefix);

// A read-only memory BIO over `data`; `data` must outlive the BIO.
BioPtr MemoryBio(std::string_view data);
// An empty, growing memory BIO to write into.
BioPtr NewMemoryBio();
// Everything written to a memory BIO so far.
std::string BioContents(BIO* bio);

}  // namespace orvane::platform::ossl
