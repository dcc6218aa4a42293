/*
 * Tests how the certificate manager reads, extends and filters its gateway certificate pool, a PEM
 * file named gwcerts.pem in the fixture's scratch key store. The helpers build throwaway EC
 * certificates with a chosen validity, extensions and signer, and read subjects and inodes back
 * for comparison. Each test opens a manager through the fixture, then feeds it certificates either
 * directly through AddSmgwCertificate or by publishing them on kNewCertTopic, draining the bus
 * before checking. The assertions look at the pool file, the two in-memory lists, the
 * automatic-import setting in the configuration and the captured log lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "services/certmanager/certificate_manager.h"
#include "services/certmanager/fixture.h"
#include "support/tls/certs.h"

namespace orvane::services::certmanager {
namespace {

namespace fs = std::filesystem;
namespace tls = support::tls;
using testing::CertManagerTest;
using ::testing::IsEmpty;
using testsupport::ReadFile;

// Each call creates a fresh brainpoolP256r1 key, so two calls with the same subject still give
// different certificates; the expired case below passes days = -1. When signer is given, the
// certificate is signed again with that key, so subject and issuer stay equal while the signature
// no longer matches the certificate's own key. The returned Certificate takes over the X509 and
// frees it with X509_free.
Certificate Make(const std::string& subject, int days = 30,
                 std::vector<std::pair<std::string, std::string>> extensions = {},
                 EVP_PKEY* signer = nullptr) {
  tls::CertSpec spec;
  spec.subject = subject;
  spec.days = days;
  spec.extensions = std::move(extensions);
  auto key = tls::MakeEcKey("brainpoolP256r1");
  auto cert = tls::MakeCertificate(key.get(), spec);
  if (signer != nullptr) {
    // Same subject and issuer, but signed by another key: not self-signed.
    X509_sign(cert.get(), signer, EVP_sha256());
  }
  return Certificate(cert.release(), X509_free);
}

// Keeps list order and duplicates, so tests can compare both; subjects come out in OpenSSL's
// one-line form such as "/CN=a", cut to the 256-byte buffer.
std::vector<std::string> Subjects(const std::vector<Certificate>& certs) {
  std::vector<std::string> out;
  for (const auto& cert : certs) {
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(cert.get()), name, sizeof name);
    out.emplace_back(name);
  }
  return out;
}

// A changed inode means the file was replaced rather than left alone; a failing stat records a
// test failure and yields 0.
ino_t Inode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

class PoolTest : public CertManagerTest {
 protected:
  // The pool file sits directly in the key store directory under this fixed name.
  fs::path PoolFile() const { return store_.File("gwcerts.pem"); }
};

// Only the three intact certificate blocks survive, in file order and with a listed twice: the
// key, the headed block, the corrupt block, the junk lines and the unterminated BEGIN are all
// passed over, and the a that follows that unterminated BEGIN is still found.
TEST_F(PoolTest, ReadsThePoolFileLeniently) {
  const auto a = Make("/CN=a");
  const auto b = Make("/CN=b");
  auto key = tls::MakeEcKey("prime256v1");
  std::string with_headers = tls::CertPem(a.get());
  // Inserts the header lines right after the BEGIN line of a's PEM; this copy of a is the one
  // missing from the expected three subjects.
  with_headers.insert(with_headers.find('\n') + 1, "Proc-Type: 4,ENCRYPTED\n\n");
  const std::string corrupt =
      "-----BEGIN CERTIFICATE-----\nMIIBkTCB+wIJAKHBfpegPjMCMA0GCSqGSIb3DQEBCwUA\n"
      "-----END CERTIFICATE-----\n";
  store_.Write("gwcerts.pem", "some leading text\n" + tls::KeyPem(key.get()) + with_headers +
                                  corrupt + tls::CertPem(a.get()) + "junk between\n" +
                                  tls::CertPem(b.get()) + "-----BEGIN CERTIFICATE-----\nAAAA\n" +
                                  tls::CertPem(a.get()) + "trailing");
  auto manager = OpenOk();
  EXPECT_EQ(Subjects(manager->GetValidGwCerts()),
            (std::vector<std::string>{"/CN=a", "/CN=b", "/CN=a"}));
}

TEST_F(PoolTest, AddingWritesPemBlocksInPoolOrderAndSkipsDuplicates) {
  auto manager = OpenOk();
  const auto a = Make("/CN=a");
  const auto b = Make("/CN=b");
  // The returned error is empty on success, so EXPECT_FALSE here means the add went through.
  EXPECT_FALSE(manager->AddSmgwCertificate(a));
  EXPECT_FALSE(manager->AddSmgwCertificate(b));
  EXPECT_EQ(ReadFile(PoolFile()), tls::CertPem(a.get()) + tls::CertPem(b.get()));

  // Kept to show below that adding a duplicate leaves the file untouched rather than writing it
  // anew.
  const ino_t before = Inode(PoolFile());
  // An equal certificate read separately is a duplicate: the file is not rewritten.
  auto copy = tls::CertFromPem(tls::CertPem(a.get()));
  EXPECT_FALSE(manager->AddSmgwCertificate(Certificate(copy.release(), X509_free)));
  EXPECT_EQ(Inode(PoolFile()), before);
  // A second manager opened on the same store reads both certificates back, once each, so the
  // duplicate was never appended.
  EXPECT_EQ(Subjects(OpenOk()->GetValidSmgwCerts()), (std::vector<std::string>{"/CN=a", "/CN=b"}));
}

// With automatic import on, a certificate arriving on the bus joins the pool and switches the
// setting off.
TEST_F(PoolTest, LearnsFromTheBusAndSwitchesAutoOff) {
  auto manager = OpenOk();
  ASSERT_FALSE(config_->SetSmgwCertAuto(true));
  const auto a = Make("/CN=a");
  bus_->Publish(kNewCertTopic, a);
  // Drain lets the manager's bus handler finish before its state is read.
  bus_->Drain();
  EXPECT_EQ(Subjects(manager->GetValidSmgwCerts()), std::vector<std::string>{"/CN=a"});
  EXPECT_FALSE(config_->SmgwCertAuto());
  EXPECT_EQ(ReadFile(PoolFile()), tls::CertPem(a.get()));

  // Also a certificate the pool holds already switches learning off.
  ASSERT_FALSE(config_->SetSmgwCertAuto(true));
  bus_->Publish(kNewCertTopic, a);
  bus_->Drain();
  EXPECT_FALSE(config_->SmgwCertAuto());
  EXPECT_EQ(manager->GetValidSmgwCerts().size(), 1u);
}

TEST_F(PoolTest, LearningEndsAlsoWhenTheSettingCannotBeSaved) {
  auto manager = OpenOk();
  ASSERT_FALSE(config_->SetSmgwCertAuto(true));
  // Pointing the secondary file into a directory that does not exist makes saving the setting
  // fail.
  config_->SecondaryFile = settings_.File("missing/orvane.properties").string();
  bus_->Publish(kNewCertTopic, Make("/CN=a"));
  bus_->Drain();
  EXPECT_EQ(manager->GetValidSmgwCerts().size(), 1u);
  // A second unknown gateway certificate is now refused, not learned.
  EXPECT_FALSE(config_->SmgwCertAuto());
  EXPECT_FALSE(manager->GetSmgwAutodetect());
  EXPECT_TRUE(
      log_.Find("Could not save the automatic SMGW certificate import setting").has_value());
}

// Removing the key store makes the pool write fail; the setting stays on and the certificate
// remains in the in-memory list.
TEST_F(PoolTest, UnwritablePoolLeavesLearningOn) {
  auto manager = OpenOk();
  ASSERT_FALSE(config_->SetSmgwCertAuto(true));
  fs::remove_all(store_.Path());
  bus_->Publish(kNewCertTopic, Make("/CN=a"));
  bus_->Drain();
  EXPECT_TRUE(log_.Find("Could not store the given SMGW Han certificate").has_value());
  EXPECT_TRUE(log_.Find("Error while writing the smgw pool content").has_value());
  EXPECT_TRUE(config_->SmgwCertAuto());
  EXPECT_EQ(manager->GetValidGwCerts().size(), 1u);  // kept in memory
  fs::create_directories(store_.Path());
}

TEST_F(PoolTest, UnreadablePoolFileStopsTheStart) {
  // Open returns an error instead of a manager, and the read failure is logged.
  fs::create_directories(PoolFile());  // a folder cannot be read as a file
  EXPECT_FALSE(Open().ok());
  EXPECT_TRUE(log_.Find("Error while reading the smgw pool content").has_value());
}

// The cases show that certificates outside their validity, limited to clientAuth, or carrying an
// unknown critical extension stay out of both lists, while the SMGW list also needs a
// self-signature.
TEST_F(PoolTest, ValidityAndSelfSignatureDecideTheTwoLists) {
  auto other = tls::MakeEcKey("brainpoolP256r1");
  struct Case {
    std::string name;
    Certificate cert;
    bool valid;        // in GetValidGwCerts
    bool self_signed;  // and in GetValidSmgwCerts
  };
  const std::vector<Case> cases = {
      {"plain", Make("/CN=plain"), true, true},
      {"expired", Make("/CN=expired", -1), false, false},
      {"foreign signature", Make("/CN=foreign", 30, {}, other.get()), true, false},
      {"server auth", Make("/CN=srv", 30, {{"extendedKeyUsage", "serverAuth"}}), true, true},
      {"any usage", Make("/CN=any", 30, {{"extendedKeyUsage", "anyExtendedKeyUsage"}}), true, true},
      {"client auth only", Make("/CN=cli", 30, {{"extendedKeyUsage", "clientAuth"}}), false, false},
      {"unknown critical extension", Make("/CN=crit", 30, {{"1.2.3.4", "critical,DER:05:00"}}),
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the pool file first means each fresh manager holds only the current case's
    // certificate.
    store_.Write("gwcerts.pem", "");
    auto manager = OpenOk();
    // The add succeeds even for certificates that reach neither list, so storing and listing are
    // separate decisions.
    ASSERT_FALSE(manager->AddSmgwCertificate(c.cert));
    EXPECT_EQ(manager->GetValidGwCerts().size(), c.valid ? 1u : 0u);
    EXPECT_EQ(manager->GetValidSmgwCerts().size(), c.self_signed ? 1u : 0u);
  }
  // Direct adds write no logbook entry at all, whatever their outcome.
  EXPECT_THAT(Entries(), IsEmpty());
}

}  // namespace
}  // namespace orvane::services::certmanager
