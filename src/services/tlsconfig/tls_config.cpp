/*
 * Builds the client TLS contexts of the CLS channels and the peer checks run at each handshake.
 * InitTLSConfig chooses a builder from UseTlsOnly. Each builder fills a TlsConfig, attaches the
 * channel's own certificate and installs a verify_peer lambda that owns its certificate list and a
 * copy of LinkServices. GatewayCheck compares the presented certificates byte for byte with the
 * known ones and publishes unknown ones, while ChainCheck verifies the presented chain against
 * roots.
 */
#include "services/tlsconfig/tls_config.h"

#include <openssl/bn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

#include "crypto/brainpool/certificate.h"
#include "crypto/brainpool/tls_context.h"
#include "crypto/brainpool/verify.h"
#include "crypto/certinfo/certinfo.h"
#include "platform/ossl/ossl.h"

namespace orvane::services::tlsconfig {

namespace bp = crypto::brainpool;
namespace ossl = platform::ossl;
using platform::error::Error;

namespace {

// Built once on first use, so every refusal returns the same Error object; the initialization of a
// function-local static is thread-safe.
const Error& UnknownCertificate() {
  static const Error error = Error::New("unknown certificate");
  return error;
}

std::string DistinguishedName(X509* cert) {
  auto bio = ossl::NewMemoryBio();
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  return ossl::BioContents(bio.get());
}

// The serial number as decimal and then hexadecimal with "0x" in parentheses.
std::string SerialText(X509* cert) {
  ossl::BignumPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (!bn) return "";
  char* decimal = BN_bn2dec(bn.get());
  char* hex = BN_bn2hex(bn.get());
  std::string hex_text = hex != nullptr ? hex : "";
  std::string dec_text = decimal != nullptr ? decimal : "";
  OPENSSL_free(decimal);
  OPENSSL_free(hex);
  const bool negative = !hex_text.empty() && hex_text[0] == '-';
  if (negative) hex_text.erase(0, 1);
  // Leading zeros are stripped but one digit is always kept. For example, BN_bn2hex(256) gives
  // "0100", which becomes "100", so the result is "256 (0x100)". For zero, npos is capped at
  // size()-1, so nothing is erased and "0" remains.
  hex_text.erase(0, std::min(hex_text.find_first_not_of('0'), hex_text.size() - 1));
  std::transform(hex_text.begin(), hex_text.end(), hex_text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return dec_text + " (" + (negative ? "-" : "") + "0x" + hex_text + ")";
}

// The own certificate of a channel, when it has one.
void SetOwnCertificate(bp::TlsConfig& tls, const connector::ClsChannelConfig& channel) {
  // The leaf certificate is used only together with a key. The raw pointers stay owned by the
  // channel configuration.
  if (!channel.MyCert.chain.empty() && channel.MyCert.chain.front() && channel.MyCert.key) {
    tls.certificate = channel.MyCert.chain.front().get();
    tls.private_key = channel.MyCert.key.get();
  }
}

Error GatewayCheck(std::span<X509* const> presented,
                   const std::vector<std::vector<std::uint8_t>>& known,
                   const LinkServices& services) {
  // With authentication off, the presented list passes without any comparison or learning.
  if (!services.configuration->SmgwCertAuthenticate) return {};
  for (X509* cert : presented) {
    const auto der = bp::CertificateDer(cert);
    // Matching is on exact DER bytes, so a re-issued certificate counts as unknown even with the
    // same subject.
    if (std::find(known.begin(), known.end(), der) != known.end()) continue;
    // The first unknown certificate refuses the handshake only when learning is off and something
    // is known. Otherwise the loop goes on, and one handshake may publish several certificates.
    if (!services.configuration->SmgwCertAuto() && !known.empty()) return UnknownCertificate();
    auto parsed = bp::ParseCertificate(der);
    if (!parsed) return parsed.error();
    services.logger.Info("Will add a new SMGW HAN certificate");
    // Ownership of the parsed copy passes to the published Certificate, which frees it with
    // X509_free. The handshake is still accepted.
    services.bus->Publish(certmanager::kNewCertTopic, Certificate(parsed->release(), X509_free));
  }
  return {};
}

Error ChainCheck(std::span<X509* const> presented, const std::vector<Certificate>& roots,
                 const LinkServices& services) {
  std::vector<ossl::X509Ptr> parsed;
  for (X509* cert : presented) {
    // Each certificate is re-encoded and parsed into an owned copy, which the parsed vector keeps
    // alive until the verification below has returned.
    auto one = bp::ParseCertificate(bp::CertificateDer(cert));
    if (!one) {
      return Error::New("tls: failed to parse certificate from server: " + one.error().Text());
    }
    parsed.push_back(std::move(*one));
  }
  const auto now = std::chrono::system_clock::now();
  services.logger.Debug("Verify certificate");
  if (auto text = crypto::certinfo::CertificateText(parsed.front().get())) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) services.logger.Debug(line);
  }
  std::vector<X509*> chain;
  for (const auto& cert : parsed) chain.push_back(cert.get());
  std::vector<X509*> anchors;
  for (const auto& root : roots) anchors.push_back(root.get());
  // The time is the one taken before logging, and the given roots are the only anchors.
  return bp::VerifyServerChain(chain, anchors, now);
}

}  // namespace

bp::TlsConfig NistClientConfig() {
  bp::TlsConfig tls;
  tls.role = bp::TlsRole::Client;
  tls.cipher_suites = {bp::kEcdheEcdsaAes128CbcSha256, bp::kEcdheRsaAes128CbcSha256,
                       bp::kEcdheEcdsaAes128GcmSha256, bp::kEcdheRsaAes128GcmSha256,
                       bp::kEcdheEcdsaAes128GcmSha256, bp::kEcdheRsaAes128GcmSha256};
  // Only NIST curves are offered here, while the gateway link lists the Brainpool groups first.
  tls.groups = {bp::kGroupP256, bp::kGroupP384, bp::kGroupP521};
  return tls;
}

Result<TlsContext> InitSmgwTLSConfig(const connector::ClsChannelConfig& channel,
                                     std::vector<Certificate> known, const LinkServices& services) {
  std::vector<std::vector<std::uint8_t>> known_der;
  // The known certificates are turned into DER once here, so each handshake only compares byte
  // vectors.
  for (const auto& cert : known) known_der.push_back(bp::CertificateDer(cert.get()));
  bp::TlsConfig tls;
  tls.role = bp::TlsRole::Client;
  tls.cipher_suites = {bp::kEcdheEcdsaAes128CbcSha256, bp::kEcdheRsaAes128CbcSha256,
                       bp::kEcdheEcdsaAes128GcmSha256, bp::kEcdheRsaAes128GcmSha256};
  tls.groups = {bp::kGroupBrainpoolP256r1,
                bp::kGroupBrainpoolP384r1,
                bp::kGroupBrainpoolP512r1,
                bp::kGroupP256,
                bp::kGroupP384,
                bp::kGroupP521};
  SetOwnCertificate(tls, channel);
  // The lambda owns the DER list and a copy of LinkServices, so the check stays valid after the
  // caller's objects are gone.
  tls.verify_peer = [known_der = std::move(known_der), services](std::span<X509* const> chain) {
    return GatewayCheck(chain, known_der, services);
  };
  return bp::MakeTlsContext(tls);
}

Result<TlsContext> InitTlsOnlyTLSConfig(const connector::ClsChannelConfig& channel,
                                        std::vector<Certificate> roots,
                                        const LinkServices& services) {
  for (const auto& root : roots) {
    services.logger.Debug(
        "Add a root certificate for the TLS config",
        {{"DN", DistinguishedName(root.get())}, {"serial", SerialText(root.get())}});
  }
  bp::TlsConfig tls = NistClientConfig();
  SetOwnCertificate(tls, channel);
  tls.verify_peer = [roots = std::move(roots), services](std::span<X509* const> chain) {
    return ChainCheck(chain, roots, services);
  };
  return bp::MakeTlsContext(tls);
}

Result<TlsContext> InitTLSConfig(const connector::ClsChannelConfig& channel,
                                 const certmanager::CertificateManager& certificates,
                                 const LinkServices& services) {
  if (channel.UseTlsOnly) {
    // The direct-TLS link ignores SmgwCert and takes the gateway pool's valid certificates as its
    // roots.
    return InitTlsOnlyTLSConfig(channel, certificates.GetValidGwCerts(), services);
  }
  std::vector<Certificate> known;
  if (channel.SmgwCert) {
    // A certificate set on the channel replaces the pool: that single certificate is the whole
    // known list.
    known.push_back(channel.SmgwCert);
  } else {
    known = certificates.GetValidSmgwCerts();
  }
  return InitSmgwTLSConfig(channel, std::move(known), services);
}

}  // namespace orvane::services::tlsconfig
