// The local TLS links of the multiplex channels against openssl s_client (an
// active channel's listener) and socat (a passive channel's destination).
#include <gtest/gtest.h>

#include "connector/mux_fixture.h"
#include "support/process/process.h"
#include "support/tls/certs.h"

namespace orvane::connector::testing {
namespace {

namespace certs = support::tls;

// Holds each identity twice: in memory for the channel configuration, and as PEM files for openssl
// and socat.
struct Identity {
  Certificate cert;
  std::shared_ptr<EVP_PKEY> key;
  std::filesystem::path certFile, keyFile;
};

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class MuxTlsTest : public MuxHandlerTest {
 protected:
  Identity Make(const std::string& name, const std::string& subject,
                std::vector<std::pair<std::string, std::string>> extensions = {}) {
    // A new prime256v1 EC key per identity, so no two identities share a key.
    auto key = certs::MakeEcKey("prime256v1");
    certs::CertSpec spec;
    spec.subject = subject;
    spec.extensions = std::move(extensions);
    auto cert = certs::MakeCertificate(key.get(), spec);
    Identity id;
    // The PEM files are written from the unique pointers before release() below hands ownership to
    // the shared pointers.
    id.certFile = dir_.Write(name + ".pem", certs::CertPem(cert.get()));
    id.keyFile = dir_.Write(name + ".key", certs::KeyPem(key.get()));
    id.cert = Certificate(cert.release(), X509_free);
    id.key = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
    return id;
  }
  // A chain of exactly one certificate with its private key.
  static TlsCertificate Own(const Identity& id) { return TlsCertificate{{id.cert}, id.key}; }

  // openssl s_client towards the channel; `line` echoed back means the whole
  // path works.
  std::unique_ptr<testsupport::Child> Client(int port, const Identity* cert) {
    // -quiet limits s_client's output mostly to the decrypted data, so the echoed line can be
    // found in it.
    std::vector<std::string> argv{"openssl", "s_client", "-connect",
                                  "127.0.0.1:" + std::to_string(port), "-quiet"};
    if (cert) {
      // The client certificate is presented only when an identity is given; nullptr tests a client
      // without one.
      argv.insert(argv.end(), {"-cert", cert->certFile.string(), "-key", cert->keyFile.string()});
    }
    return std::make_unique<testsupport::Child>(argv,
                                                testsupport::ChildOptions{.input_pipe = true});
  }

  // The PEM files live in this directory for as long as the fixture exists.
  testsupport::TempDir dir_;
};

TEST_F(MuxTlsTest, ActiveChannelWithBothCertificatesAdmitsOnlyThePeerItNames) {
  auto own = Make("own", "/CN=orvane local");
  auto meter = Make("meter", "/CN=meter");
  auto stranger = Make("stranger", "/CN=stranger");
  const int port = FreePort();
  auto config = Channel(true, "TCP", "tls1", "127.0.0.1:" + std::to_string(port));
  config.IntCert = Own(own);
  // ExtCert names the one client certificate the listener admits.
  config.ExtCert = meter.cert;
  table_->Set(config);
  Connect();
  // A plain TCP connect proves the listener is open; because it never completes a handshake, the
  // handler logs a failed handshake, which the next line waits for.
  ConnectLocal(blocking_, port).close();  // the listener is open
  ASSERT_TRUE(log_.WaitFor("The local TLS handshake failed"));

  ::testing::internal::CaptureStdout();
  auto good = Client(port, &meter);
  good->WriteInput("through TLS\n");
  const bool echoed = good->WaitForOutput("through TLS");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(echoed) << good->Output();
  // The presented certificate's text, then the configured one's: both the
  // meter's here.
  EXPECT_EQ(Occurrences(printed, "Subject: CN=meter"), 2) << printed;

  // Counts taken before the refused clients, so the checks below look only at new failures and
  // closes.
  const int failedBefore = log_.Count("The local TLS handshake failed");
  const int closedBefore = peer_.Count("RX CLOSE");
  for (const Identity* who :
       {static_cast<const Identity*>(nullptr), static_cast<const Identity*>(&stranger)}) {
    auto refused = Client(port, who);
    refused->WriteInput("let me in\n");
    // Waits up to 20 s for s_client to exit; its output must then not contain the echoed line.
    refused->Wait(20s);
    EXPECT_EQ(refused->Output().find("let me in"), std::string::npos);
  }
  ASSERT_TRUE(log_.WaitFor("The local TLS handshake failed", failedBefore + 2));
  // The streams already opened for them are closed.
  for (int i = 0; i < 500 && peer_.Count("RX CLOSE") < closedBefore + 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(peer_.Count("RX CLOSE"), closedBefore + 2);
}

TEST_F(MuxTlsTest, ActiveChannelWithOnlyItsOwnCertificateAsksNoClientCertificate) {
  auto own = Make("own", "/CN=orvane local");
  const int port = FreePort();
  auto config = Channel(true, "TCP", "tls2", "127.0.0.1:" + std::to_string(port));
  config.IntCert = Own(own);
  table_->Set(config);
  Connect();
  ASSERT_TRUE(log_.WaitFor("Wait for incoming calls"));
  std::unique_ptr<testsupport::Child> client;
  // Up to 50 tries of 2 s each, until one s_client gets its line echoed without presenting any
  // certificate.
  for (int i = 0; i < 50; ++i) {
    client = Client(port, nullptr);
    client->WriteInput("anyone\n");
    if (client->WaitForOutput("anyone", 2s)) break;
  }
  EXPECT_NE(client->Output().find("anyone"), std::string::npos);
}

TEST_F(MuxTlsTest, PassiveChannelChecksTheLocalServerAgainstItsCertificate) {
  // Both certificates carry the same subject and name, so only the certificate itself can tell the
  // server from the stranger.
  auto server = Make("server", "/CN=localhost", {{"subjectAltName", "DNS:localhost"}});
  auto stranger = Make("stranger", "/CN=localhost", {{"subjectAltName", "DNS:localhost"}});
  const int port = FreePort();
  // socat's verify=0 asks nothing of the channel; fork serves each connection, and PIPE echoes
  // what it reads.
  testsupport::Child socat({"socat",
                            "OPENSSL-LISTEN:" + std::to_string(port) +
                                ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                                server.certFile.string() + ",key=" + server.keyFile.string(),
                            "PIPE"});
  // Connecting once and closing proves socat is listening before the channels dial it.
  ConnectLocal(blocking_, port).close();  // socat listens

  auto good = Channel(false, "TCP", "ok", "127.0.0.1:" + std::to_string(port));
  good.ExtCert = server.cert;
  table_->Set(good);
  auto wrong = Channel(false, "TCP", "wrong", "127.0.0.1:" + std::to_string(port));
  wrong.ExtCert = stranger.cert;
  table_->Set(wrong);
  Connect();
  // The INFO for the last channel set means both channels run.
  ASSERT_TRUE(peer_.Wait("RX INFO flags=0 TCP/wrong"));

  ::testing::internal::CaptureStdout();
  peer_.Send(R"({"op":"open","cls":"TCP","user":"ok","bytes":50000})");
  const bool done = peer_.Wait("DONE 2 ok");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done);
  // The subject is printed twice, as with the active channel's check above: once for the presented
  // certificate and once for the configured one.
  EXPECT_EQ(Occurrences(printed, "Subject: CN=localhost"), 2) << printed;
  EXPECT_EQ(log_.Count("Try to open a local TLS connection"), 1);

  peer_.Send(R"({"op":"open","cls":"TCP","user":"wrong","bytes":10})");
  // The server presents a certificate other than the one "wrong" names, so its TLS dial fails.
  ASSERT_TRUE(log_.WaitFor("Could not open a local TLS connection"));
  // The failed dial closes the second peer stream, id 4.
  EXPECT_TRUE(peer_.Wait("RX CLOSE 4"));
}

}  // namespace
}  // namespace orvane::connector::testing
