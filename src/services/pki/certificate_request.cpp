/*
 * Makes a new key pair and its PKCS#10 request. CreateCertificateRequest looks up the named NIST
 * curve and generates the key, then lets BuildRequest fill in and sign the request. It then
 * DER-encodes the request into the returned bytes and hands over ownership of the key. Failures of
 * the key or of the request are logged before they are returned.
 */
#include "services/pki/certificate_request.h"

#include "crypto/brainpool/curves.h"
#include "platform/ossl/ossl.h"
#include "services/certmanager/self_signed.h"

namespace orvane::services::pki {

namespace ossl = platform::ossl;
using platform::error::Error;
using platform::error::Result;

namespace {

Result<ossl::X509ReqPtr> BuildRequest(const config::CertificateCreateOptions& options,
                                      EVP_PKEY* key) {
  ossl::ClearErrors();
  ossl::X509ReqPtr request(X509_REQ_new());
  ossl::X509NamePtr name(X509_NAME_new());
  if (!request || !name || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1) {
    return ossl::LastError("x509: certificate request");
  }
  // The CN entry carries the serial number option. Any entry that AddNameEntry refuses fails the
  // whole build.
  for (auto [nid, value] : {std::pair{NID_countryName, &options.Country},
                            std::pair{NID_organizationName, &options.Organization},
                            std::pair{NID_commonName, &options.SerialNumber}}) {
    if (Error err = certmanager::AddNameEntry(name.get(), nid, *value)) return err;
  }
  if (X509_REQ_set_subject_name(request.get(), name.get()) != 1 ||
      X509_REQ_set_pubkey(request.get(), key) != 1) {
    return ossl::LastError("x509: certificate request");
  }
  // X509_REQ_sign returns the size of the signature, so only a positive value is success. SHA-384
  // is used whatever the curve.
  if (X509_REQ_sign(request.get(), key, EVP_sha384()) <= 0) {
    return ossl::LastError("x509: signing the certificate request");
  }
  return request;
}

}  // namespace

Result<CertificateRequest> CreateCertificateRequest(const config::CertificateCreateOptions& options,
                                                    const platform::log::Logger& logger) {
  auto curve = certmanager::NistCurveByName(options.EcdsaCurve);
  // A failed curve lookup is turned into the key's error, so the one check below covers both
  // failures.
  auto key =
      curve ? crypto::brainpool::GenerateKey(**curve) : Result<ossl::EvpPkeyPtr>(curve.error());
  if (!key) {
    logger.Error("Failed to generate the key pair", {{"err", key.error()}});
    return key.error();
  }
  auto request = BuildRequest(options, key->get());
  unsigned char* der = nullptr;
  // i2d_X509_REQ allocates `der` because it starts as null. The size stays 0 when the request
  // already failed, so the branch below reports the request's own error instead of an OpenSSL one.
  const int size = request ? i2d_X509_REQ(request->get(), &der) : 0;
  if (size <= 0) {
    Error err =
        request ? ossl::LastError("x509: encoding the certificate request") : request.error();
    logger.Error("Failed to create the certificate request", {{"err", err}});
    return err;
  }
  // The bytes are copied into the vector before OPENSSL_free releases OpenSSL's buffer. release()
  // moves the key out of its EvpPkeyPtr, so only the PrivateKey frees it.
  CertificateRequest result{{der, der + size},
                            certmanager::PrivateKey(key->release(), EVP_PKEY_free)};
  OPENSSL_free(der);
  return result;
}

}  // namespace orvane::services::pki
