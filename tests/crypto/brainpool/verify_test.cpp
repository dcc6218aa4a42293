/*
 * Tests VerifyServerChain on chains built at run time with the test certificate helpers. The Pki
 * fixture makes a brainpoolP512r1 root that signs a brainpoolP384r1 intermediate, and the
 * intermediate signs leaves whose curve, extensions and point encoding each case picks. Each row
 * of the first table passes a leaf-first chain, a root pool and a check time, and expects either
 * no error or an error whose text starts with the given prefix. The second test sets explicit
 * validity periods past 2038 and checks times inside, at and just outside those bounds.
 */
#include "crypto/brainpool/verify.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include "support/tls/certs.h"

namespace orvane::crypto::brainpool {
namespace {

using platform::ossl::EvpPkeyPtr;
using platform::ossl::X509Ptr;
using support::tls::CertSpec;
using support::tls::MakeCertificate;
using support::tls::MakeEcKey;

// Only subject, CA flag and extensions are set; every other field keeps the CertSpec defaults.
CertSpec Spec(const std::string& cn, bool ca,
              std::vector<std::pair<std::string, std::string>> ext = {}) {
  CertSpec spec;
  spec.subject = "/CN=" + cn;
  spec.ca = ca;
  spec.extensions = std::move(ext);
  return spec;
}

// root CA -> intermediate CA -> leaf, all on Brainpool curves.
struct Pki {
  EvpPkeyPtr root_key = MakeEcKey("brainpoolP512r1");
  X509Ptr root = MakeCertificate(root_key.get(), Spec("root", true));
  EvpPkeyPtr mid_key = MakeEcKey("brainpoolP384r1");
  X509Ptr mid = MakeCertificate(mid_key.get(), Spec("mid", true), root.get(), root_key.get());

  // Each call makes a fresh key on `curve` and stores it in `keys` so that it lives as long as the
  // fixture. It sets the key's point format before signing, has the intermediate issue the
  // certificate, and returns that certificate after a PEM round trip.
  X509Ptr Leaf(const std::string& curve, std::vector<std::pair<std::string, std::string>> ext = {},
               const char* point_format = "uncompressed") {
    keys.push_back(MakeEcKey(curve));
    // This must happen before MakeCertificate, because the encoded public key takes this format;
    // the "compressed point" case depends on it.
    EVP_PKEY_set_utf8_string_param(keys.back().get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                   point_format);
    auto cert = MakeCertificate(keys.back().get(), Spec("leaf", false, std::move(ext)), mid.get(),
                                mid_key.get());
    // Parsed again, as a peer's certificate would be.
    return support::tls::CertFromPem(support::tls::CertPem(cert.get()));
  }
  // Owns the leaf keys in creation order, so front() is the key of the first Leaf call.
  std::vector<EvpPkeyPtr> keys;
};

TEST(VerifyServerChain, ChainsRootsTimesAndUsages) {
  Pki pki;
  EvpPkeyPtr stranger_key = MakeEcKey("brainpoolP256r1");
  // Same subject name as the real root but a different key, so a matching name alone cannot make
  // the chain verify.
  X509Ptr stranger = MakeCertificate(stranger_key.get(), Spec("root", true));
  X509Ptr leaf = pki.Leaf("brainpoolP256r1");
  X509Ptr twisted = pki.Leaf("brainpoolP256t1");
  X509Ptr client_only = pki.Leaf("brainpoolP256r1", {{"extendedKeyUsage", "clientAuth"}});
  X509Ptr any_usage = pki.Leaf("brainpoolP256r1", {{"extendedKeyUsage", "anyExtendedKeyUsage"}});
  // keyCertSign is the only key usage bit; the table still expects this leaf to be accepted.
  X509Ptr sign_only = pki.Leaf("brainpoolP256r1", {{"keyUsage", "keyCertSign"}});
  X509Ptr compressed = pki.Leaf("brainpoolP256r1", {}, "compressed");
  EvpPkeyPtr fake_mid_key = MakeEcKey("brainpoolP384r1");
  // Signed by the real root but marked as no CA, so anything it issues must be refused.
  X509Ptr not_ca =
      MakeCertificate(fake_mid_key.get(), Spec("mid", false), pki.root.get(), pki.root_key.get());
  // keys.front() is the key of `leaf` from the Leaf call above, so this line must come after at
  // least one Leaf call.
  X509Ptr below_not_ca = MakeCertificate(pki.keys.front().get(), Spec("leaf", false), not_ca.get(),
                                         fake_mid_key.get());

  const auto now = std::chrono::system_clock::now();
  // The "expired" row expects this instant to fall outside the validity period of the made
  // certificates.
  const auto later = now + std::chrono::days(365);
  struct Case {
    const char* name;
    std::vector<X509*> chain;
    std::vector<X509*> roots;
    std::chrono::system_clock::time_point at;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"full chain", {leaf.get(), pki.mid.get()}, {pki.root.get()}, now, ""},
      {"t1 leaf verifies", {twisted.get(), pki.mid.get()}, {pki.root.get()}, now, ""},
      {"pinned leaf needs no intermediates", {leaf.get()}, {leaf.get()}, now, ""},
      {"intermediate as anchor", {leaf.get()}, {pki.mid.get()}, now, ""},
      {"key usage bits are not consulted",
       {sign_only.get(), pki.mid.get()},
       {pki.root.get()},
       now,
       ""},
      {"any usage allows server auth", {any_usage.get(), pki.mid.get()}, {pki.root.get()}, now, ""},
      {"missing intermediate",
       {leaf.get()},
       {pki.root.get()},
       now,
       "x509: certificate signed by unknown authority"},
      {"other root",
       {leaf.get(), pki.mid.get()},
       {stranger.get()},
       now,
       "x509: certificate signed by unknown authority"},
      {"empty pool",
       {leaf.get(), pki.mid.get()},
       {},
       now,
       "x509: certificate signed by unknown authority"},
      {"expired",
       {leaf.get(), pki.mid.get()},
       {pki.root.get()},
       later,
       "x509: certificate has expired or is not yet valid"},
      {"client-only usage",
       {client_only.get(), pki.mid.get()},
       {pki.root.get()},
       now,
       "x509: certificate specifies an incompatible key usage"},
      {"compressed point",
       {compressed.get(), pki.mid.get()},
       {pki.root.get()},
       now,
       "x509: failed to unmarshal elliptic curve point"},
      {"issuer is no CA",
       {below_not_ca.get(), not_ca.get()},
       {pki.root.get()},
       now,
       "x509: invalid CA certificate"},
  };
  // An empty error string means the case must pass. Otherwise only the prefix is compared, so any
  // detail after it may vary.
  for (const auto& test : cases) {
    const Error err = VerifyServerChain(test.chain, test.roots, test.at);
    if (std::string(test.error).empty()) {
      EXPECT_FALSE(err) << test.name << ": " << err.Text();
    } else {
      EXPECT_TRUE(err.Text().starts_with(test.error)) << test.name << ": " << err.Text();
    }
  }
}

TEST(VerifyServerChain, ValidityPeriodsReachingPast2038) {
  // Certificates run to the 2050s; on the device's 32-bit time_t such a
  // date, and a check made after 2038, must still compare correctly.
  using namespace std::chrono;
  const auto spec = [](const char* cn, bool ca, const char* from, const char* until) {
    CertSpec s = Spec(cn, ca);
    s.not_before = from;
    s.not_after = until;
    return s;
  };
  EvpPkeyPtr root_key = MakeEcKey("brainpoolP384r1");
  X509Ptr root =
      MakeCertificate(root_key.get(), spec("root", true, "20260101000000Z", "20600101000000Z"));
  EvpPkeyPtr leaf_key = MakeEcKey("brainpoolP256r1");
  X509Ptr leaf =
      MakeCertificate(leaf_key.get(), spec("leaf", false, "20260101000000Z", "20521231235959Z"),
                      root.get(), root_key.get());
  // Reuses the root key, so the leaf's signature still verifies against it; only this root's
  // validity, which ends in 2030, is past at the 2040 check.
  X509Ptr short_root =
      MakeCertificate(root_key.get(), spec("root", true, "20260101000000Z", "20300101000000Z"));

  // Equals the leaf's notAfter of 20521231235959Z, counted in seconds since the epoch.
  const sys_seconds leaf_end =
      sys_days{2052y / December / 31} + hours{23} + minutes{59} + seconds{59};
  struct Case {
    const char* name;
    X509* root;
    system_clock::time_point at;
    bool valid;
  };
  // Each invalid row, whether the leaf or the anchor is out of date, must give the same error
  // text.
  const Case cases[] = {
      {"in 2040", root.get(), sys_days{2040y / June / 1}, true},
      {"last second", root.get(), leaf_end, true},
      {"one second late", root.get(), leaf_end + seconds{1}, false},
      {"before the start", root.get(), sys_days{2025y / December / 31}, false},
      {"root expired in 2030", short_root.get(), sys_days{2040y / June / 1}, false},
  };
  for (const Case& c : cases) {
    // The root signs the leaf directly, so the chain holds the leaf alone.
    X509* chain[] = {leaf.get()};
    X509* roots[] = {c.root};
    const Error err = VerifyServerChain(chain, roots, c.at);
    if (c.valid) {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
    } else {
      EXPECT_EQ(err.Text(), "x509: certificate has expired or is not yet valid") << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane::crypto::brainpool
