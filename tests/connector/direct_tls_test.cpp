/*
 * Runs a channel in UseTlsOnly mode between a local acceptor owned by the test and an openssl
 * s_server process. The tests check that the VerifyPeer hook sees the server's certificate and
 * that bytes are relayed both ways. They also check how a stop, a local peer that goes away, a
 * rejecting hook and a silent peer each end the connection. The fixture constructor makes a P-256
 * key and certificate, writes them to a temporary directory for s_server, and keeps the DER for
 * comparison. TlsChannel points the gateway side at a refused port and sets the remote and local
 * ports to the server and to local_.
 */
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <mutex>

#include "connector/fixture.h"
#include "support/process/process.h"
#include "support/tls/certs.h"
#include "support/tls/openssl_server.h"

namespace orvane::connector::testing {
namespace {

using namespace std::chrono_literals;
using boost::system::error_code;
using platform::error::Error;

// Direct TLS against a real `openssl s_server` with a P-256 certificate.
class DirectTlsTest : public ConnectorTest {
 protected:
  DirectTlsTest() {
    auto key = support::tls::MakeEcKey("prime256v1");
    support::tls::CertSpec spec;
    spec.subject = "/CN=han-peer";
    auto cert = support::tls::MakeCertificate(key.get(), spec);
    serverDer_ = support::tls::CertDer(cert.get());
    certFile_ = dir_.Write("cert.pem", support::tls::CertPem(cert.get()));
    keyFile_ = dir_.Write("key.pem", support::tls::KeyPem(key.get()));
  }

  // Limits the client groups to 23, 24 and 25, the last three of the fixture's default list.
  ClsChannelConfig TlsChannel(int remotePort, crypto::brainpool::VerifyPeer hook) {
    auto config = PlainChannel("direct", RefusedPort());
    config.UseTlsOnly = true;
    config.RemoteIPPort = remotePort;
    config.LocalIPPort = local_.local_endpoint().port();
    config.TlsConfig = ClientTls(std::move(hook), {23, 24, 25});
    return config;
  }
  // -naccept 1 makes s_server exit after its first connection, and -tls1_2 limits it to TLS 1.2.
  std::unique_ptr<support::tls::OpensslServer> StartServer() {
    return std::make_unique<support::tls::OpensslServer>(std::vector<std::string>{
        "-tls1_2", "-cert", certFile_.string(), "-key", keyFile_.string(), "-naccept", "1"});
  }

  testsupport::TempDir dir_;
  std::filesystem::path certFile_;
  std::filesystem::path keyFile_;
  std::string serverDer_;
  asio::io_context peerIo_;
  // Declared after peerIo_, so that the io_context already exists when the acceptor is built.
  tcp::acceptor local_{peerIo_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

TEST_F(DirectTlsTest, RelaysBetweenTheLocalPeerAndTheTlsPeer) {
  auto server = StartServer();
  std::mutex mutex;
  std::string presented;
  // The hook can run on an io thread while the test reads presented, hence the mutex. Returning an
  // empty Error accepts the chain, and chain[0] is the certificate compared with the server's.
  auto learn = [&](std::span<X509* const> chain) {
    std::lock_guard lock(mutex);
    presented = support::tls::CertDer(chain[0]);
    return Error();
  };
  ASSERT_FALSE(connector_->StartClsChannel(TlsChannel(server->port, learn)));
  // The test expects the TLS handshake to be finished by the time the connector dials local_, so
  // the hook has already run.
  tcp::socket local = local_.accept();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(presented, serverDer_);  // the hook saw the peer's own certificate
  }
  EXPECT_TRUE(connector_->ConnectionState("direct").Connected);

  asio::write(local, asio::buffer(std::string("to the peer\n")));
  EXPECT_TRUE(server->process.WaitForOutput("to the peer"));
  server->process.WriteInput("to the local side\n");
  // The buffer holds exactly the 18 bytes of the reply line, so read returns once the whole line
  // has arrived.
  std::string reply(18, '\0');
  asio::read(local, asio::buffer(reply));
  EXPECT_EQ(reply, "to the local side\n");
}

// After a stop, only the handler's close may be logged as the end of the forwarding, with no read
// or write exit line.
TEST_F(DirectTlsTest, StoppingTheChannelEndsTheForwardingAsClosed) {
  auto server = StartServer();
  ASSERT_FALSE(connector_->StartClsChannel(TlsChannel(server->port, {})));
  tcp::socket local = local_.accept();
  asio::write(local, asio::buffer(std::string("before the stop\n")));
  ASSERT_TRUE(server->process.WaitForOutput("before the stop"));

  EXPECT_TRUE(connector_->StopClsChannel("direct"));
  ASSERT_TRUE(log_.WaitFor("CLS channel shut down"));
  EXPECT_EQ(log_.Count("Handler closed exit"), 1);
  EXPECT_EQ(log_.Count("Write channel exit"), 0);
  EXPECT_EQ(log_.Count("Read channel exit"), 0);
}

TEST_F(DirectTlsTest, ANormalEndSendsCloseNotify) {
  auto server = StartServer();
  ASSERT_FALSE(connector_->StartClsChannel(TlsChannel(server->port, {})));
  tcp::socket local = local_.accept();
  asio::write(local, asio::buffer(std::string("hello\n")));
  ASSERT_TRUE(server->process.WaitForOutput("hello"));
  // The local peer goes away for good: its redial is refused, which ends the
  // forwarding without a stop. The port stays bound, so that the redial
  // cannot connect to itself from that very port.
  local_.close();
  local.close();
  // On failure the log lines are printed, to show how far the close got.
  ASSERT_TRUE(log_.WaitFor("Closed the TLS connection")) << ::testing::PrintToString(log_.Lines());
  // s_server reports a close_notify as DONE, a bare end of TCP as an error.
  EXPECT_TRUE(server->process.WaitForOutput("DONE")) << server->process.Output();
  EXPECT_EQ(server->process.Output().find("unexpected eof"), std::string::npos)
      << server->process.Output();
}

// The hook's error text is what the log records under "error", next to the remote address.
TEST_F(DirectTlsTest, ARejectingHookEndsTheAttemptWithItsText) {
  auto server = StartServer();
  auto reject = [](std::span<X509* const>) { return Error::New("unknown certificate"); };
  ASSERT_FALSE(connector_->StartClsChannel(TlsChannel(server->port, reject)));
  ASSERT_TRUE(log_.WaitFor("Could not connect to the remote"));
  EXPECT_EQ(log_.Values("Could not connect to the remote", "error"),
            std::vector<std::string>{"unknown certificate"});
  EXPECT_EQ(log_.Values("Could not connect to the remote", "address"),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(server->port)});
  EXPECT_FALSE(connector_->ConnectionState("direct").Connected);
}

// The acceptor takes the TCP connection but never answers the handshake, so only the 1 s
// SmgwDialTimeout ends it. The failure is logged with the message of asio's timed_out error.
TEST_F(DirectTlsTest, ASilentPeerFailsTheHandshakeAtTheDialTimeout) {
  tcp::acceptor silent(peerIo_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto config = TlsChannel(silent.local_endpoint().port(), {});
  config.SmgwDialTimeout = std::chrono::seconds(1);
  ASSERT_FALSE(connector_->StartClsChannel(config));
  // held keeps the connection open, so the failure comes from the timeout and not from a reset.
  tcp::socket held = silent.accept();
  ASSERT_TRUE(log_.WaitFor("Could not connect to the remote", 1, 5s));
  EXPECT_EQ(log_.Values("Could not connect to the remote", "error"),
            std::vector<std::string>{error_code(asio::error::timed_out).message()});
}

}  // namespace
}  // namespace orvane::connector::testing
