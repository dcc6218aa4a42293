// Interoperability with the openssl command line in both directions, and
// the refusal of what `openssl pkcs12 -export` writes outside the legacy
// algorithms.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "crypto/pkcs12/fixtures.h"
#include "crypto/pkcs12/pkcs12.h"
#include "support/process/process.h"
#include "support/tls/certs.h"

namespace orvane::crypto::pkcs12 {
namespace {

using namespace test;
namespace ossl = platform::ossl;
namespace tls = support::tls;

// A key and its certificate loaded from "<name>.key" and "<name>.crt" in the data folder; the
// certificate is kept as DER so it can be compared byte for byte.
struct Material {
  std::string name;  // file stem in the data folder
  ossl::EvpPkeyPtr key;
  Bytes cert;
};

Material Load(const std::string& name) {
  return {name, KeyFromFile(DataDir() / (name + ".key")),
          CertDerOf(tls::CertFromFile(DataDir() / (name + ".crt")).get())};
}

// Each Encoded file is read by openssl with -legacy and -nodes into one unencrypted PEM, and both
// the key and the certificate parsed from it must match the originals. The cases include an empty
// password and a non-ASCII one.
TEST(Pkcs12Interop, OpensslReadsOurFiles) {
  struct Case {
    std::string material;
    std::string password;
  };
  const Case cases[] = {{"bp384r1", "store secret"}, {"rsa", ""}, {"p256", "Grüße"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.material);
    const Material m = Load(c.material);
    auto file = Encode(SecureRandom(), *m.key, m.cert, {}, c.password);
    ASSERT_TRUE(file) << file.error().Text();
    testsupport::TempDir dir;
    WriteBytes(dir.Path() / "out.p12", *file);
    const OpensslRun run =
        Openssl({"pkcs12", "-legacy", "-in", (dir.Path() / "out.p12").string(), "-passin",
                 "pass:" + c.password, "-nodes", "-out", (dir.Path() / "out.pem").string()});
    ASSERT_EQ(run.status, 0) << run.output;
    // EVP_PKEY_eq returns 1 only when the keys match.
    EXPECT_EQ(EVP_PKEY_eq(KeyFromFile(dir.Path() / "out.pem").get(), m.key.get()), 1);
    EXPECT_EQ(CertDerOf(tls::CertFromFile(dir.Path() / "out.pem").get()), m.cert);
  }
}

// Encode accepts extra CA certificates, but Decode then finds more than two safe bags and refuses
// the file. openssl with -cacerts -nokeys shows the CA certificate was still written.
TEST(Pkcs12Interop, OpensslReadsCaCertificatesWeWrite) {
  const Material m = Load("bp384r1");
  const Bytes ca = CertDerOf(tls::CertFromFile(DataDir() / "p256.crt").get());
  auto file = Encode(SecureRandom(), *m.key, m.cert, std::vector<Bytes>{ca}, "pw");
  ASSERT_TRUE(file) << file.error().Text();
  // Decode takes exactly one certificate and one key.
  EXPECT_EQ(DecodeOutcome(*file, "pw"), "pkcs12: expected exactly two safe bags in the PFX PDU");
  testsupport::TempDir dir;
  WriteBytes(dir.Path() / "ca.p12", *file);
  const OpensslRun run =
      Openssl({"pkcs12", "-legacy", "-in", (dir.Path() / "ca.p12").string(), "-passin", "pass:pw",
               "-cacerts", "-nokeys", "-out", (dir.Path() / "ca.pem").string()});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(CertDerOf(tls::CertFromFile(dir.Path() / "ca.pem").get()), ca);
}

// Files written by openssl pkcs12 -export -legacy must decode to the original key and certificate.
// -nomaciter uses a single MAC iteration, -name adds a friendly name, and empty and non-ASCII
// passwords are covered.
TEST(Pkcs12Interop, WeReadOpensslLegacyFiles) {
  struct Case {
    std::string material;
    std::vector<std::string> options;
    std::string password;
  };
  const Case cases[] = {
      {"p256", {"-legacy"}, "pw"},
      {"bp384r1", {"-legacy", "-nomaciter"}, "pw"},
      {"rsa", {"-legacy", "-name", "router"}, "Grüße"},
      {"p256", {"-legacy"}, ""},
      {"p256", {"-legacy", "-nomaciter"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.material + " " + c.options.back() + " password '" + c.password + "'");
    testsupport::TempDir dir;
    std::vector<std::string> args{"pkcs12", "-export"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-inkey", (DataDir() / (c.material + ".key")).string(), "-in",
                             (DataDir() / (c.material + ".crt")).string(), "-passout",
                             "pass:" + c.password, "-out", (dir.Path() / "in.p12").string()});
    const OpensslRun run = Openssl(args);
    ASSERT_EQ(run.status, 0) << run.output;
    const Material m = Load(c.material);
    auto pair = Decode(ReadBytes(dir.Path() / "in.p12"), c.password);
    ASSERT_TRUE(pair) << pair.error().Text();
    EXPECT_EQ(EVP_PKEY_eq(pair->key.get(), m.key.get()), 1);
    EXPECT_EQ(CertDerOf(pair->certificate.get()), m.cert);
  }
}

// Each case is a file openssl writes without error but Decode refuses with a specific message.
// not_implemented records whether that refusal is also ErrNotImplemented, as opposed to a plain
// rejection.
TEST(Pkcs12Interop, RefusesOpensslFilesOutsideTheLegacyAlgorithms) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string error;
    bool not_implemented;
  };
  const std::string key = (DataDir() / "p256.key").string();
  // -certfile adds rsa.crt as an extra certificate next to p256.crt.
  const std::string ca = (DataDir() / "rsa.crt").string();
  const Case cases[] = {
      {"default export: AES in PBES2, HMAC-SHA256",
       {"-inkey", key},
       "pkcs12: unknown digest algorithm: 2.16.840.1.101.3.4.2.1",
       true},
      {"PBES2 with a SHA-1 MAC",
       {"-inkey", key, "-macalg", "sha1"},
       "pkcs12: algorithm 1.2.840.113549.1.5.13 is not supported",
       true},
      {"no MAC", {"-legacy", "-inkey", key, "-nomac"}, "pkcs12: no MAC in data", false},
      {"unencrypted key bag",
       {"-legacy", "-inkey", key, "-keypbe", "NONE"},
       "pkcs12: private key missing",
       false},
      {"certificates only",
       {"-legacy", "-nokeys", "-certfile", ca},
       "pkcs12: expected exactly two items in the authenticated safe",
       true},
      {"certificate with its CA",
       {"-legacy", "-inkey", key, "-certfile", ca},
       "pkcs12: expected exactly two safe bags in the PFX PDU",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    std::vector<std::string> args{"pkcs12", "-export"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-in", (DataDir() / "p256.crt").string(), "-passout", "pass:pw",
                             "-out", (dir.Path() / "in.p12").string()});
    const OpensslRun run = Openssl(args);
    ASSERT_EQ(run.status, 0) << run.output;
    auto pair = Decode(ReadBytes(dir.Path() / "in.p12"), "pw");
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.error().Text(), c.error);
    EXPECT_EQ(pair.error().Is(ErrNotImplemented()), c.not_implemented);
  }
}

}  // namespace
}  // namespace orvane::crypto::pkcs12
