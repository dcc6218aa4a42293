/*
 * Implements the OpenSSL helpers: the deleters for the holder types, the draining of the error
 * queue into text, and the creation and reading of memory BIOs.
 */
#include "platform/ossl/ossl.h"

#include <openssl/err.h>

namespace orvane::platform::ossl {

namespace detail {
void FreeX509Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
// BIO_free returns an int, so it cannot serve as a deleter directly.
void FreeBio(BIO* bio) { BIO_free_all(bio); }
}  // namespace detail

void ClearErrors() { ERR_clear_error(); }

std::string TakeErrorText() {
  // ERR_get_error pops the oldest entry, and ERR_clear_error then discards any entries after it,
  // so only the first is reported.
  const unsigned long first = ERR_get_error();
  ERR_clear_error();
  if (first == 0) {
    return "unknown error";
  }
  // The bare reason string is used when there is one; the full formatted error code is used only
  // when OpenSSL has no reason text for the error.
  if (const char* reason = ERR_reason_error_string(first); reason != nullptr) {
    return reason;
  }
  char buffer[256];
  ERR_error_string_n(first, buffer, sizeof buffer);
  return buffer;
}

error::Error LastError(std::string_view prefix) {
  return error::Error::New(std::string(prefix) + ": " + TakeErrorText());
}

BioPtr MemoryBio(std::string_view data) {
  // The length is narrowed to int because BIO_new_mem_buf takes an int.
  return BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

BioPtr NewMemoryBio() { return BioPtr(BIO_new(BIO_s_mem())); }

std::string BioContents(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // A size of zero or less gives an empty string, and the data pointer is not read.
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace orvane::platform::ossl
