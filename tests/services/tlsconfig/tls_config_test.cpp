// The two TLS configurations end to end: a CLS channel of the connector runs
// its handshake against `openssl s_server`, directly or inside the gateway
// simulator's SOCKS5 set-up, with the peer check built from the certificate
// manager's pool.
#include "services/tlsconfig/tls_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connector/fixture.h"
#include "services/logbook/logbook_logger.h"
#include "support/gatewaysim/gateway_sim.h"
#include "support/process/process.h"
#include "support/tls/certs.h"
#include "support/tls/openssl_server.h"

namespace orvane::services::tlsconfig {
namespace {

using namespace std::chrono_literals;
namespace sim = testsupport::gatewaysim;
namespace tls = support::tls;
using connector::ClsChannelConfig;
using connector::testing::ConnectorTest;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ReadFile;
using tcp = boost::asio::ip::tcp;

// Moves ownership out of the X509Ptr into a copyable Certificate whose deleter is X509_free, so
// the certificate is freed by that deleter and not by the original pointer.
Certificate Share(platform::ossl::X509Ptr cert) { return Certificate(cert.release(), X509_free); }

// A key and certificate, kept as objects and as PEM files for s_server.
struct Party {
  // Members are built in declaration order: the key first, then a certificate signed with the
  // issuer's key (self-signed when issuer is null), then both PEM files, which need cert and key
  // to exist.
  Party(const testsupport::TempDir& dir, const std::string& name, tls::CertSpec spec,
        const Party* issuer = nullptr)
      : key(tls::MakeEcKey("prime256v1")),
        cert(Share(tls::MakeCertificate(key.get(), spec, issuer ? issuer->cert.get() : nullptr,
                                        issuer ? issuer->key.get() : nullptr))),
        cert_file(dir.Write(name + ".pem", tls::CertPem(cert.get()))),
        key_file(dir.Write(name + ".key", tls::KeyPem(key.get()))) {}
  platform::ossl::EvpPkeyPtr key;
  Certificate cert;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

// The expired peer passes days = -1 to get a certificate that is no longer valid.
tls::CertSpec Spec(const std::string& subject, bool ca = false, int days = 30) {
  tls::CertSpec spec;
  spec.subject = subject;
  spec.ca = ca;
  spec.days = days;
  return spec;
}

// Base fixture: a keystore folder, a settings folder, a certificate manager on the shared bus, and
// two loopback acceptors that stand for the HAN peer and the channel's local peer.
class TlsLinkTest : public ConnectorTest {
 protected:
  TlsLinkTest() {
    config_->KeystorePath = store_.Path().string();
    config_->SecondaryFile = settings_.File("orvane.properties").string();
    config_->CertCreateOptions.EcdsaCurve = "P256";
    // The manager is built only after the keystore path, secondary file and curve are set, since
    // it is handed config_.
    auto manager = certmanager::NewCertificateManager(
        config_, logbook::LogbookLogger(logbook::SubjectCertificateManager, bus_), bus_);
    manager_ = *manager;
  }

  // A falsy result from AddSmgwCertificate is success; in this void helper the ASSERT only returns
  // from the helper, not from the test.
  void Pool(const std::vector<Certificate>& certs) {
    for (const auto& cert : certs) ASSERT_FALSE(manager_->AddSmgwCertificate(cert));
  }

  // A channel of `name` with the manager's own certificate and the
  // configuration InitTLSConfig builds for it.
  ClsChannelConfig Channel(ClsChannelConfig channel) {
    // The manager creates a certificate named "own", and its TLS form becomes the channel's own
    // certificate.
    auto own = manager_->CreateCertificate("own");
    EXPECT_TRUE(own.ok());
    channel.MyCert = *manager_->GetTLSCertificate("own");
    // The channel dials local_ as its local peer, so an accept on local_ shows that the channel
    // got through.
    channel.LocalIPPort = local_.local_endpoint().port();
    // InitTLSConfig builds the TLS configuration from the channel and the manager, and the result
    // is stored in the channel that is returned.
    auto context = InitTLSConfig(channel, *manager_, Services());
    EXPECT_TRUE(context.ok()) << context.error().Text();
    channel.TlsConfig = *context;
    return channel;
  }
  LinkServices Services() {
    return {config_, bus_, platform::log::Root().With({{"ctx", "connectorService"}})};
  }

  // The manager keeps its pool in gwcerts.pem inside the keystore; the tests compare its text with
  // PEM files.
  std::string PoolFile() const { return ReadFile(store_.File("gwcerts.pem")); }

  testsupport::TempDir store_;
  testsupport::TempDir settings_;
  testsupport::TempDir files_;
  std::shared_ptr<platform::bus::Bus> bus_ = std::make_shared<platform::bus::Bus>();
  std::shared_ptr<config::Configuration> config_ = std::make_shared<config::Configuration>();
  std::shared_ptr<certmanager::CertificateManager> manager_;
  boost::asio::io_context peerIo_;
  // Bound to port 0 on loopback, each acceptor gets a free port and is listening from
  // construction, so the blocking accept calls below need no running io_context.
  tcp::acceptor han_{peerIo_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
  tcp::acceptor local_{peerIo_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
};

class SmgwTlsLinkTest : public TlsLinkTest {
 protected:
  // The channel connects through the gateway simulator, whose far side is the han_ acceptor;
  // expected is the pinned gateway certificate, and tests that need quick reconnects pass {1} as
  // retries.
  ClsChannelConfig GatewayChannel(const sim::GatewaySim& gateway, Certificate expected = nullptr,
                                  std::vector<std::int32_t> retries = {60}) {
    auto channel = PlainChannel("gw", gateway.Port(), std::move(retries));
    channel.RemoteIPPort = han_.local_endpoint().port();
    channel.SmgwCert = std::move(expected);
    return Channel(channel);
  }
  Certificate GatewayCert(const sim::GatewaySim& gateway) {
    // The gateway's own certificate, read from the PEM file the simulator serves.
    return Share(tls::CertFromFile(gateway.CertificatePem()));
  }
  // Waits for the channel's next connection and ends it from the far side.
  // The simulator dials the HAN peer only after the handshake passed.
  void ConnectsOnce() {
    // HAN first: the simulator dials it only after the handshake, so a second accept on local_
    // follows. Both sockets close when the method returns, ending the connection.
    tcp::socket han = han_.accept();
    tcp::socket local = local_.accept();
  }
  std::vector<std::string> HandshakeErrors() {
    // The "error" field of every logged handshake failure, in log order.
    return log_.Values("Error while doing the TLS handshake", "error");
  }

  testsupport::TempDir dir_;
  // A self-signed certificate that no gateway serves, used as a wrong pin or as a pooled
  // certificate that matches nothing.
  Party other_{dir_, "other", Spec("/CN=other gateway")};
};

// SmgwCertAuthenticate is left off, so even a wrong pin connects, nothing is learned and the pool
// file stays empty.
TEST_F(SmgwTlsLinkTest, WithoutAuthenticationAnyGatewayIsAcceptedAndNothingLearned) {
  sim::GatewaySim gateway;
  ASSERT_FALSE(connector_->StartClsChannel(GatewayChannel(gateway, other_.cert)));
  ConnectsOnce();
  EXPECT_EQ(log_.Count("Will add a new SMGW HAN certificate"), 0);
  EXPECT_EQ(PoolFile(), "");
}

// With authentication on, a pin that matches the served certificate connects, while other_ as the
// pin fails with "unknown certificate" and adds nothing to the pool.
TEST_F(SmgwTlsLinkTest, PinnedCertificateMustMatch) {
  config_->SmgwCertAuthenticate = true;
  {
    sim::GatewaySim gateway;
    ASSERT_FALSE(connector_->StartClsChannel(GatewayChannel(gateway, GatewayCert(gateway))));
    ConnectsOnce();
    connector_->StopClsChannel("gw");
  }
  sim::GatewaySim gateway;
  ASSERT_FALSE(connector_->StartClsChannel(GatewayChannel(gateway, other_.cert)));
  ASSERT_TRUE(log_.WaitFor("Error while doing the TLS handshake"));
  EXPECT_EQ(HandshakeErrors(), std::vector<std::string>{"unknown certificate"});
  EXPECT_EQ(PoolFile(), "");
}

TEST_F(SmgwTlsLinkTest, LearningAddsTheCertificateOnceAndThenRefusesItUntilRestart) {
  config_->SmgwCertAuthenticate = true;
  // Learning is switched on while the pool holds only other_, so the gateway's certificate is
  // unknown at the first handshake.
  ASSERT_FALSE(config_->SetSmgwCertAuto(true));
  Pool({other_.cert});
  sim::GatewaySim gateway;
  ASSERT_FALSE(connector_->StartClsChannel(GatewayChannel(gateway, nullptr, {1})));
  ConnectsOnce();
  // Drained so that work the connection queued on the bus is done before the log and the files are
  // checked.
  bus_->Drain();
  EXPECT_EQ(log_.Count("Will add a new SMGW HAN certificate"), 1);
  // The learned certificate is appended after the one already pooled, and learning switches itself
  // off, in memory and in the secondary file.
  EXPECT_EQ(PoolFile(), tls::CertPem(other_.cert.get()) + ReadFile(gateway.CertificatePem()));
  EXPECT_FALSE(config_->SmgwCertAuto());
  EXPECT_THAT(ReadFile(config_->SecondaryFile), HasSubstr("smgw.cert.auto = false"));

  // The channel's known list is that of its start: the reconnect is refused.
  ASSERT_TRUE(log_.WaitFor("Error while doing the TLS handshake"));
  EXPECT_EQ(HandshakeErrors().front(), "unknown certificate");

  // Started again, the channel knows the learned certificate.
  connector_->StopClsChannel("gw");
  ASSERT_FALSE(connector_->StartClsChannel(GatewayChannel(gateway)));
  ConnectsOnce();
}

// With an empty pool every handshake is accepted and announced, so two connections give at least
// two announcements, yet the pool file holds the gateway's certificate only once.
TEST_F(SmgwTlsLinkTest, EmptyPoolAcceptsAndAnnouncesEveryHandshake) {
  config_->SmgwCertAuthenticate = true;
  sim::GatewaySim gateway;
  ASSERT_FALSE(connector_->StartClsChannel(GatewayChannel(gateway, nullptr, {1})));
  ConnectsOnce();
  ConnectsOnce();
  EXPECT_GE(log_.Count("Will add a new SMGW HAN certificate"), 2);
  bus_->Drain();
  EXPECT_EQ(PoolFile(), ReadFile(gateway.CertificatePem()));
}

// Connects straight to an openssl server with UseTlsOnly: the first port comes from RefusedPort,
// and RemoteIPPort points at the server.
class TlsOnlyLinkTest : public TlsLinkTest {
 protected:
  ClsChannelConfig DirectChannel(int port) {
    auto channel = PlainChannel("direct", RefusedPort());
    channel.UseTlsOnly = true;
    channel.RemoteIPPort = port;
    return Channel(channel);
  }

  testsupport::TempDir dir_;
  // Declaration order builds each issuer before the parties it signs: root, then intermediate,
  // then leaf and expired under intermediate. self_ and stranger_ stand alone.
  Party root_{dir_, "root", Spec("/CN=root", true)};
  Party intermediate_{dir_, "intermediate", Spec("/CN=intermediate", true), &root_};
  Party leaf_{dir_, "leaf", Spec("/CN=peer"), &intermediate_};
  Party expired_{dir_, "expired", Spec("/CN=expired peer", false, -1), &intermediate_};
  Party self_{dir_, "self", Spec("/CN=self-signed peer")};
  Party stranger_{dir_, "stranger", Spec("/CN=stranger", true)};
};

TEST_F(TlsOnlyLinkTest, PeerChainMustLeadToAValidPoolCertificate) {
  struct Case {
    std::string name;
    const Party* server;
    bool send_chain;  // the server also sends the intermediate
    std::vector<const Party*> pool;
    std::string error;  // empty: connects
  };
  const std::vector<Case> cases = {
      {"own certificate in the pool", &self_, false, {&self_}, ""},
      {"chain under a pooled root", &leaf_, true, {&stranger_, &root_}, ""},
      {"chain under a root outside the pool",
       &leaf_,
       true,
       {&stranger_},
       "x509: certificate signed by unknown authority"},
      {"empty pool", &self_, false, {}, "x509: certificate signed by unknown authority"},
      {"expired peer",
       &expired_,
       true,
       {&root_},
       "x509: certificate has expired or is not yet valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty pool: the pool file is removed and the manager rebuilt, so no
    // certificate from an earlier case is left.
    std::filesystem::remove(store_.File("gwcerts.pem"));
    manager_ = *certmanager::NewCertificateManager(
        config_, logbook::LogbookLogger(logbook::SubjectCertificateManager, bus_), bus_);
    for (const Party* party : c.pool) Pool({party->cert});
    // TLS 1.2 with -trace, so the server's output shows the groups the client offered.
    std::vector<std::string> args = {"-tls1_2", "-trace",
                                     "-cert",   c.server->cert_file.string(),
                                     "-key",    c.server->key_file.string()};
    if (c.send_chain) {
      // The leaf's chain only reaches root_ if the server also sends the intermediate.
      args.insert(args.end(), {"-cert_chain", intermediate_.cert_file.string()});
    }
    tls::OpensslServer server(args);
    // Failures are counted before the start, so that the wait below looks for exactly one more.
    const int failures = log_.Count("Could not connect to the remote");
    ASSERT_FALSE(connector_->StartClsChannel(DirectChannel(server.port)));
    if (c.error.empty()) {
      // The channel dials its local peer only after the handshake passed.
      tcp::socket local = local_.accept();
      EXPECT_EQ(log_.Count("Could not connect to the remote"), failures);
      const std::string trace = server.process.Output();
      // The server's trace lists secp521r1 among the offered groups and no brainpool group at all.
      EXPECT_THAT(trace, HasSubstr("secp521r1 (P-521) (25)"));
      EXPECT_THAT(trace, Not(HasSubstr("brainpool")));
    } else {
      ASSERT_TRUE(log_.WaitFor("Could not connect to the remote", failures + 1));
      EXPECT_EQ(log_.Values("Could not connect to the remote", "error").back(), c.error);
    }
    connector_->StopClsChannel("direct");
  }
  // Across all cases the manager logged adding a root certificate to the TLS config at least once.
  EXPECT_GE(log_.Count("Add a root certificate for the TLS config"), 1);
}

}  // namespace
}  // namespace orvane::services::tlsconfig
