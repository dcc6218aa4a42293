#include "services/certmanager/certificate_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <filesystem>

#include "services/certmanager/fixture.h"
#include "services/errors/errors.h"
#include "support/fsync/fsync_record.h"
#include "support/tls/certs.h"

namespace orvane::services::certmanager {
namespace {

namespace fs = std::filesystem;
using testing::CertManagerTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::Child;
using testsupport::ReadFile;

std::string RunTool(std::vector<std::string> argv) {
  Child child(std::move(argv), {.merge_errors = true});
  EXPECT_EQ(child.Wait(), 0) << child.Output();
  return child.Output();
}

support::tls::CertSpec Subject(const std::string& subject) {
  support::tls::CertSpec spec;
  spec.subject = subject;
  return spec;
}

mode_t Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

using KeyStoreTest = CertManagerTest;

TEST_F(KeyStoreTest, CreatesTheDefaultCertificateAsOpensslReadsIt) {
  auto manager = OpenOk();
  auto created = manager->CreateCertificate("server");
  ASSERT_TRUE(created.ok()) << created.error().Text();
  X509* cert = created->Cert.get();

  const auto pem = store_.Write("server.pem", support::tls::CertPem(cert));
  const std::string text = RunTool({"openssl", "x509", "-in", pem.string(), "-noout", "-text"});
  EXPECT_THAT(text, HasSubstr("Version: 3 (0x2)"));
  EXPECT_THAT(text, HasSubstr("Signature Algorithm: ecdsa-with-SHA384"));
  EXPECT_THAT(text, HasSubstr("ASN1 OID: brainpoolP384r1"));
  EXPECT_THAT(text, HasSubstr("Subject: C = DE, O = CLS, OU = ZBX, CN = server (1234), "
                              "serialNumber = 1234"));
  EXPECT_THAT(text, HasSubstr("Issuer: C = DE, O = CLS, OU = ZBX, CN = server (1234), "
                              "serialNumber = 1234"));
  EXPECT_THAT(text, HasSubstr("X509v3 Basic Constraints: critical\n                CA:FALSE"));
  EXPECT_THAT(text, Not(HasSubstr("Key Usage")));

  // Extension order, and the key identifier is SHA-1 over the public point.
  const auto der = store_.Write("server.der", support::tls::CertDer(cert));
  const std::string asn1 = RunTool({"openssl", "asn1parse", "-inform", "DER", "-in", der.string()});
  const auto basic = asn1.find("X509v3 Basic Constraints");
  const auto ski = asn1.find("X509v3 Subject Key Identifier");
  const auto aki = asn1.find("X509v3 Authority Key Identifier");
  ASSERT_NE(aki, std::string::npos) << asn1;
  EXPECT_LT(basic, ski);
  EXPECT_LT(ski, aki);
  const ASN1_BIT_STRING* point = X509_get0_pubkey_bitstr(cert);
  unsigned char expected[SHA_DIGEST_LENGTH];
  SHA1(point->data, static_cast<std::size_t>(point->length), expected);
  const ASN1_OCTET_STRING* subject_id = X509_get0_subject_key_id(cert);
  const ASN1_OCTET_STRING* authority_id = X509_get0_authority_key_id(cert);
  ASSERT_NE(subject_id, nullptr);
  ASSERT_NE(authority_id, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(subject_id->data), subject_id->length),
            std::string(reinterpret_cast<const char*>(expected), sizeof expected));
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(subject_id, authority_id), 0);

  // Valid from now for three calendar years.
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)),
            1);
  EXPECT_GE(days, 3 * 365);
  EXPECT_LE(days, 3 * 365 + 1);
  EXPECT_EQ(seconds, 0);
  EXPECT_EQ(X509_cmp_current_time(X509_get0_notBefore(cert)), -1);

  // A random serial of at most 128 bits, not negative.
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  EXPECT_NE(ASN1_STRING_type(serial), V_ASN1_NEG_INTEGER);
  EXPECT_LE(ASN1_STRING_length(serial), 16);
  auto again = manager->CreateCertificate("server");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(again->Cert.get())), 0);

  EXPECT_THAT(Entries(), ElementsAre("I S 10 9 Created the certificate for alias server",
                                     "I S 10 9 Created the certificate for alias server"));
}

TEST_F(KeyStoreTest, FailedStoreIsLoggedAndKeepsThePreviousPair) {
  auto manager = OpenOk();
  auto first = manager->CreateCertificate("server");
  ASSERT_TRUE(first.ok());
  fs::remove_all(store_.Path());  // no folder: the file cannot be written
  EXPECT_FALSE(manager->CreateCertificate("server").ok());
  EXPECT_EQ(X509_cmp(manager->GetX509Certificate("server")->get(), first->Cert.get()), 0);
  EXPECT_EQ(Entries().back(), "E F 10 9 Failed to create the certificate for alias server");
  EXPECT_TRUE(log_.Find("Error while writing the p12 content").has_value());
  fs::create_directories(store_.Path());
}

TEST_F(KeyStoreTest, KeyStoreFileIsPrivateAndReadableWithTheStorePassword) {
  auto manager = OpenOk();
  auto created = manager->CreateCertificate("router");
  ASSERT_TRUE(created.ok()) << created.error().Text();
  const fs::path file = store_.File("router.p12");
  EXPECT_EQ(Mode(file), 0600u);

  const std::string out = RunTool({"openssl", "pkcs12", "-legacy", "-in", file.string(), "-nodes",
                                   "-passin", "pass:" + config_->KeystorePassword});
  EXPECT_THAT(out, HasSubstr("-----BEGIN PRIVATE KEY-----"));
  EXPECT_THAT(out, HasSubstr(support::tls::CertPem(created->Cert.get())));

  // A new manager reads the same pair back.
  auto tls = manager->GetTLSCertificate("router");
  ASSERT_TRUE(tls.ok());
  auto reopened = OpenOk();
  auto again = reopened->GetTLSCertificate("router");
  ASSERT_TRUE(again.ok()) << again.error().Text();
  ASSERT_EQ(again->chain.size(), 1u);
  EXPECT_EQ(X509_cmp(again->chain[0].get(), created->Cert.get()), 0);
  EXPECT_EQ(EVP_PKEY_eq(again->key.get(), tls->key.get()), 1);
}

TEST_F(KeyStoreTest, EveryAllowedCurveSignsWithItsHash) {
  const std::vector<std::tuple<std::string, int, int>> cases = {
      {"P224", NID_secp224r1, NID_ecdsa_with_SHA256},
      {"P256", NID_X9_62_prime256v1, NID_ecdsa_with_SHA256},
      {"P384", NID_secp384r1, NID_ecdsa_with_SHA384},
      {"P521", NID_secp521r1, NID_ecdsa_with_SHA512},
      {"brainpoolP256r1", NID_brainpoolP256r1, NID_ecdsa_with_SHA256},
      {"brainpoolP384r1", NID_brainpoolP384r1, NID_ecdsa_with_SHA384},
      {"brainpoolP512r1", NID_brainpoolP512r1, NID_ecdsa_with_SHA512},
  };
  auto manager = OpenOk();
  for (const auto& [name, curve, signature] : cases) {
    SCOPED_TRACE(name);
    config_->CertCreateOptions.EcdsaCurve = name;
    auto created = manager->CreateCertificate("c");
    ASSERT_TRUE(created.ok()) << created.error().Text();
    EXPECT_EQ(X509_get_signature_nid(created->Cert.get()), signature);
    char group[64] = "";
    EVP_PKEY_get_utf8_string_param(X509_get0_pubkey(created->Cert.get()), "group", group,
                                   sizeof group, nullptr);
    EXPECT_EQ(OBJ_sn2nid(group), curve);
    EXPECT_EQ(X509_verify(created->Cert.get(), X509_get0_pubkey(created->Cert.get())), 1);
  }
}

TEST_F(KeyStoreTest, UnknownCurveFailsWithoutWritingAFile) {
  for (const char* name : {"P-256", "brainpoolP256t1", "secp256k1", ""}) {
    config_->CertCreateOptions.EcdsaCurve = name;
    auto manager = OpenOk();
    auto created = manager->CreateCertificate("server");
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().Text(), std::string("unrecognized elliptic curve: \"") + name + "\"");
    EXPECT_FALSE(fs::exists(store_.File("server.p12")));
    EXPECT_FALSE(manager->HasCertificate("server"));
  }
  config_->CertCreateOptions.EcdsaCurve = "a\"b";
  auto created = OpenOk()->CreateCertificate("server");
  EXPECT_EQ(created.error().Text(), "unrecognized elliptic curve: \"a\\\"b\"");
  EXPECT_EQ(Entries().back(), "E F 10 9 Failed to generate the key pair for alias server");
  EXPECT_TRUE(log_.Find("Failed to generate the key pair").has_value());
}

TEST_F(KeyStoreTest, AliasMustBeAPlainFileName) {
  auto manager = OpenOk();
  for (const std::string& alias :
       {std::string(), std::string("."), std::string(".."), std::string("../x"), std::string("a/b"),
        std::string("/etc/x"), std::string("a\0b", 3), std::string("\n\r"), std::string("a\tb"),
        std::string("x\x7f"), std::string("x\xc2\x85")}) {
    auto created = manager->CreateCertificate(alias);
    EXPECT_FALSE(created.ok()) << alias;
    EXPECT_TRUE(manager->StoreCertificate(alias, nullptr, nullptr)) << alias;
  }
  EXPECT_THAT(Entries(), IsEmpty());
  EXPECT_TRUE(fs::is_empty(store_.Path()));
}

TEST_F(KeyStoreTest, EveryAliasThatFitsAFileNameCanBeStored) {
  auto manager = OpenOk();
  // 251 bytes and ".p12" make the longest file name, 255 bytes.
  const std::string longest(251, 'k');
  for (int round = 0; round < 2; ++round) {
    auto created = manager->CreateCertificate(longest);
    ASSERT_TRUE(created.ok()) << created.error().Text();
  }
  EXPECT_TRUE(OpenOk()->HasCertificate(longest));
  auto tooLong = manager->CreateCertificate(longest + "k");
  ASSERT_FALSE(tooLong.ok());
  EXPECT_THAT(tooLong.error().Text(), HasSubstr("File name too long"));
  EXPECT_EQ(std::distance(fs::directory_iterator(store_.Path()), fs::directory_iterator()), 1);
}

TEST_F(KeyStoreTest, StartRemovesTheCopiesThatCutOffWritesLeft) {
  ASSERT_TRUE(OpenOk()->CreateCertificate("a").ok());
  for (const char* temp :
       {".a.p12.tmp-Ab12cd", ".gone.p12.tmp-000000", ".gwcerts.pem.tmp-xyzXYZ"}) {
    fs::copy_file(store_.File("a.p12"), store_.File(temp));
  }
  store_.Write("notes.txt", "kept");
  auto manager = OpenOk();
  EXPECT_EQ(manager->ListCertificates().size(), 1u);
  EXPECT_EQ(log_.Count("Removed an unfinished key store write"), 3);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(store_.Path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(left, ::testing::UnorderedElementsAre("a.p12", "notes.txt"));
}

TEST_F(KeyStoreTest, CreatingAgainReplacesFileAndPair) {
  auto manager = OpenOk();
  auto first = manager->CreateCertificate("server");
  auto second = manager->CreateCertificate("server");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(first->Cert.get()), X509_get0_pubkey(second->Cert.get())),
            1);
  auto reopened = OpenOk()->GetX509Certificate("server");
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(X509_cmp(reopened->get(), second->Cert.get()), 0);
  EXPECT_EQ(OpenOk()->ListCertificates().size(), 1u);
}

TEST_F(KeyStoreTest, LoadsOnlyLowerCaseP12Files) {
  ASSERT_TRUE(OpenOk()->CreateCertificate("a").ok());
  fs::copy_file(store_.File("a.p12"), store_.File("b.P12"));
  fs::copy_file(store_.File("a.p12"), store_.File("c.p12.bak"));
  auto list = OpenOk()->ListCertificates();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Alias, "a");
}

TEST_F(KeyStoreTest, UnreadableKeyStoreStopsTheStart) {
  ASSERT_TRUE(OpenOk()->CreateCertificate("a").ok());
  config_->KeystorePassword = "another password";
  EXPECT_FALSE(Open().ok());
  EXPECT_EQ(log_.Values("Error while reading the content of the p12 file", "file"),
            std::vector<std::string>{store_.File("a.p12").string()});

  config_->KeystorePassword = config::Configuration().KeystorePassword;
  store_.Write("b.p12", "not a key store");
  EXPECT_FALSE(Open().ok());

  config_->KeystorePath = store_.File("b.p12").string();  // a file, not a folder
  EXPECT_FALSE(Open().ok());

  config_->KeystorePath = store_.File("missing").string();
  EXPECT_TRUE(Open().ok());
}

TEST_F(KeyStoreTest, DeleteRemovesAliasAndFile) {
  auto manager = OpenOk();
  ASSERT_TRUE(manager->CreateCertificate("a").ok());
  ASSERT_TRUE(manager->CreateCertificate("b").ok());
  testsupport::TakeFlushedPaths();
  EXPECT_FALSE(manager->DeleteCertificate("a"));
  EXPECT_FALSE(fs::exists(store_.File("a.p12")));
  // The removal is made durable, or a power cut could bring the key back.
  EXPECT_THAT(testsupport::TakeFlushedPaths(), ElementsAre(fs::canonical(store_.Path()).string()));
  EXPECT_TRUE(manager->DeleteCertificate("a").Is(errors::ErrNotFound));
  EXPECT_TRUE(manager->GetCertificate("a").error().Is(errors::ErrNotFound));
  EXPECT_TRUE(manager->GetTLSCertificate("a").error().Is(errors::ErrNotFound));

  // Removed by hand: the error comes back and the alias is gone all the same.
  fs::remove(store_.File("b.p12"));
  Error err = manager->DeleteCertificate("b");
  EXPECT_EQ(err.Text(), "remove " + store_.File("b.p12").string() + ": No such file or directory");
  EXPECT_FALSE(manager->HasCertificate("b"));

  EXPECT_THAT(Entries(), ElementsAre("I S 10 9 Created the certificate for alias a",
                                     "I S 10 9 Created the certificate for alias b",
                                     "I S 11 9 Deleted the certificate for alias a",
                                     "E F 11 9 Error the certificate for alias b"));
}

TEST_F(KeyStoreTest, StoredPairReplacesOnlyAfterTheFileIsWritten) {
  auto manager = OpenOk();
  auto key = support::tls::MakeEcKey("prime256v1");
  auto cert = support::tls::MakeCertificate(key.get(), Subject("/CN=client"));
  const PrivateKey shared_key(key.release(), EVP_PKEY_free);
  const Certificate shared_cert(cert.release(), X509_free);
  EXPECT_FALSE(manager->StoreCertificate("tls-client", shared_key, shared_cert));
  EXPECT_EQ(Mode(store_.File("tls-client.p12")), 0600u);
  EXPECT_EQ(OpenOk()->ListCertificates().size(), 1u);

  fs::remove_all(store_.Path());  // no folder: the write fails
  auto other_key = support::tls::MakeEcKey("prime256v1");
  auto other = support::tls::MakeCertificate(other_key.get(), Subject("/CN=other"));
  EXPECT_TRUE(manager->StoreCertificate("tls-client",
                                        PrivateKey(other_key.release(), EVP_PKEY_free),
                                        Certificate(other.release(), X509_free)));
  EXPECT_EQ(X509_cmp(manager->GetX509Certificate("tls-client")->get(), shared_cert.get()), 0);
  EXPECT_THAT(Entries(), IsEmpty());
  fs::create_directories(store_.Path());
}

TEST_F(KeyStoreTest, AutodetectHoldsAlsoWhenItCannotBeSaved) {
  auto manager = OpenOk();
  EXPECT_TRUE(manager->SetSmgwAutodetect(true));
  EXPECT_TRUE(manager->GetSmgwAutodetect());
  EXPECT_THAT(ReadFile(config_->SecondaryFile), HasSubstr("smgw.cert.auto = true"));

  config_->SecondaryFile = settings_.File("missing/orvane.properties").string();
  EXPECT_FALSE(manager->SetSmgwAutodetect(false));
  EXPECT_FALSE(manager->GetSmgwAutodetect());
  EXPECT_EQ(log_.Values("Could not save the automatic SMGW certificate import setting", "active"),
            std::vector<std::string>{"false"});
}

}  // namespace
}  // namespace orvane::services::certmanager
