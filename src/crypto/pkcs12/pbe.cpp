#include "crypto/pkcs12/pbe.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <limits>

#include "crypto/pkcs12/errors.h"
#include "crypto/pkcs12/wipe.h"
#include "platform/ossl/ossl.h"

namespace orvane::crypto::pkcs12 {

using platform::error::Error;
using platform::error::Result;
namespace ossl = platform::ossl;

namespace {

constexpr std::size_t kBlockSize = 8;

struct SchemeInfo {
  std::string_view oid;
  std::size_t key_length;
};

SchemeInfo Info(PbeScheme scheme) {
  switch (scheme) {
    case PbeScheme::kTripleDes:
      return {kOidPbeTripleDes, 24};
    case PbeScheme::kRc2_40:
      return {kOidPbeRc2_40, 5};
  }
  return {};
}

// RC2 lives only in OpenSSL's legacy provider. It is loaded into a private
// library context so that the rest of the process keeps the default
// providers' algorithm set. The context holds the legacy provider alone: a
// fetch builds a method for every cipher of the context's providers, and a
// second copy of the default provider's would stay on the heap for nothing.
// The context is built once and kept for the life of the process; a failure
// to load is kept too and reported on every use.
struct LegacyContext {
  OSSL_LIB_CTX* context = nullptr;
  Error error;
};

const LegacyContext& Legacy() {
  static const LegacyContext legacy = [] {
    ossl::ClearErrors();
    ossl::OsslLibCtxPtr context(OSSL_LIB_CTX_new());
    if (context && OSSL_PROVIDER_load(context.get(), "legacy") != nullptr) {
      return LegacyContext{context.release(), Error()};
    }
    return LegacyContext{
        nullptr, Error::New("pkcs12: the OpenSSL legacy provider, which holds RC2, cannot be "
                            "loaded: " +
                            ossl::TakeErrorText())};
  }();
  return legacy;
}

Result<ossl::EvpCipherPtr> FetchCipher(PbeScheme scheme) {
  OSSL_LIB_CTX* context = nullptr;
  const char* name = "DES-EDE3-CBC";
  if (scheme == PbeScheme::kRc2_40) {
    const LegacyContext& legacy = Legacy();
    if (legacy.error) {
      return legacy.error;
    }
    context = legacy.context;
    name = "RC2-40-CBC";
  }
  ossl::EvpCipherPtr cipher(EVP_CIPHER_fetch(context, name, nullptr));
  if (!cipher) {
    return ossl::LastError(std::string("pkcs12: cipher ") + name + " unavailable");
  }
  return cipher;
}

// Runs the scheme's cipher in CBC mode without OpenSSL's padding: the
// callers pad and check padding themselves so that they report their own errors.
Result<Bytes> RunCbc(PbeScheme scheme, ByteView salt, int iterations, ByteView password,
                     ByteView input, bool encrypt) {
  // The cheap checks come before the two iterated key derivations.
  if (!encrypt && input.empty()) {
    return Error::New("pkcs12: empty encrypted data");
  }
  if (input.size() % kBlockSize != 0) {
    return Error::New("pkcs12: input is not a multiple of the block size");
  }
  auto key = DeriveKey(KdfPurpose::kKey, salt, password, iterations, Info(scheme).key_length);
  if (!key) {
    return key.error();
  }
  const WipeOnExit wipe_key(*key);
  auto iv = DeriveKey(KdfPurpose::kIv, salt, password, iterations, kBlockSize);
  if (!iv) {
    return iv.error();
  }
  auto cipher = FetchCipher(scheme);
  if (!cipher) {
    return cipher.error();
  }
  ossl::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
  Bytes output(input.size() + kBlockSize);
  int written = 0;
  int final_written = 0;
  if (!context ||
      EVP_CipherInit_ex2(context.get(), cipher->get(), key->data(), iv->data(), encrypt ? 1 : 0,
                         nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), output.data() + written, &final_written) != 1) {
    return ossl::LastError(encrypt ? "pkcs12: encryption failed" : "pkcs12: decryption failed");
  }
  output.resize(static_cast<std::size_t>(written + final_written));
  return output;
}

}  // namespace

Result<Bytes> DeriveKey(KdfPurpose purpose, ByteView salt, ByteView password, int iterations,
                        std::size_t length) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (salt.size() > kMax || password.size() > kMax || length > kMax) {
    return Error::New("pkcs12: key derivation input too long");
  }
  Bytes out(length);
  ossl::ClearErrors();
  // OpenSSL's prototype is not const-correct; it only reads the password and salt.
  if (PKCS12_key_gen_uni(const_cast<unsigned char*>(password.data()),
                         static_cast<int>(password.size()), const_cast<unsigned char*>(salt.data()),
                         static_cast<int>(salt.size()), static_cast<int>(purpose), iterations,
                         static_cast<int>(length), out.data(), EVP_sha1()) != 1) {
    return ossl::LastError("pkcs12: key derivation failed");
  }
  return out;
}

Bytes PbeAlgorithm(PbeScheme scheme, ByteView salt, int iterations) {
  return Sequence({Oid(Info(scheme).oid), Sequence({OctetString(salt), Integer(iterations)})});
}

Result<Bytes> PbEncrypt(PbeScheme scheme, ByteView salt, int iterations, ByteView password,
                        ByteView plaintext) {
  // k bytes of value k, a whole block when the text already fills its blocks.
  const std::size_t pad = kBlockSize - plaintext.size() % kBlockSize;
  Bytes padded;
  padded.reserve(plaintext.size() + pad);  // no reallocation leaves an unwiped copy
  const WipeOnExit wipe_padded(padded);
  padded.assign(plaintext.begin(), plaintext.end());
  padded.insert(padded.end(), pad, static_cast<std::uint8_t>(pad));
  return RunCbc(scheme, salt, iterations, password, padded, true);
}

Result<Bytes> PbDecrypt(ByteView algorithm, ByteView password, ByteView ciphertext) {
  DerReader reader(algorithm);
  auto oid = reader.ReadOid();
  if (!oid) {
    return oid.error();
  }
  PbeScheme scheme;
  if (*oid == kOidPbeTripleDes) {
    scheme = PbeScheme::kTripleDes;
  } else if (*oid == kOidPbeRc2_40) {
    scheme = PbeScheme::kRc2_40;
  } else {
    return NotImplemented("algorithm " + *oid + " is not supported");
  }
  auto params = ReadSingle(reader.Rest(), tag::kSequence);
  if (!params) {
    return params.error();
  }
  DerReader fields(*params);
  auto salt = fields.Read(tag::kOctetString);
  if (!salt) {
    return salt.error();
  }
  auto iterations = fields.ReadInt();
  if (!iterations) {
    return iterations.error();
  }
  if (Error extra = fields.ExpectEnd()) {
    return extra;
  }
  auto plaintext = RunCbc(scheme, *salt, *iterations, password, ciphertext, false);
  if (!plaintext) {
    return plaintext.error();
  }
  Bytes& text = *plaintext;
  const std::size_t pad = text.back();
  bool padding_ok = pad >= 1 && pad <= kBlockSize && pad <= text.size();
  for (std::size_t i = 0; padding_ok && i < pad; ++i) {
    padding_ok = text[text.size() - 1 - i] == pad;
  }
  if (!padding_ok) {
    OPENSSL_cleanse(text.data(), text.size());
    return Error::New("pkcs12: decryption error, incorrect padding");
  }
  text.resize(text.size() - pad);
  return plaintext;
}

}  // namespace orvane::crypto::pkcs12
