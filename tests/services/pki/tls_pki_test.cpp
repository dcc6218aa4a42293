// The TLS client PKI against a small PKI server written for the tests
// (Python's http.server with ssl, signing with `openssl x509 -req`).
#include "services/pki/tls_pki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <future>
#include <regex>
#include <thread>

#include "services/logbook/logbook_logger.h"
#include "support/log/capture.h"
#include "support/process/process.h"
#include "support/tls/certs.h"

namespace orvane::services::pki {
namespace {

using namespace std::chrono_literals;
namespace tls = support::tls;
using certmanager::Certificate;
using platform::scheduler::TimePoint;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Child;
using testsupport::TempDir;

Certificate Share(platform::ossl::X509Ptr cert) { return Certificate(cert.release(), X509_free); }

tls::CertSpec Spec(const std::string& subject, bool ca,
                   std::vector<std::pair<std::string, std::string>> ext = {}) {
  tls::CertSpec spec;
  spec.subject = subject;
  spec.ca = ca;
  spec.extensions = std::move(ext);
  return spec;
}

// The PKI server with its authority and a server certificate for `san`.
class PkiServer {
 public:
  PkiServer(const TempDir& dir, X509* ca, EVP_PKEY* ca_key, const std::string& san) {
    auto key = tls::MakeEcKey("prime256v1");
    auto cert = tls::MakeCertificate(key.get(), Spec("/CN=pki", false, {{"subjectAltName", san}}),
                                     ca, ca_key);
    const auto cert_file = dir.Write("pki.pem", tls::CertPem(cert.get()));
    const auto key_file = dir.Write("pki.key", tls::KeyPem(key.get()));
    const auto ca_file = dir.Write("ca.pem", tls::CertPem(ca));
    const auto ca_key_file = dir.Write("ca.key", tls::KeyPem(ca_key));
    auto other_key = tls::MakeEcKey("prime256v1");
    auto other = tls::MakeCertificate(other_key.get(), Spec("/CN=other authority", true));
    const auto other_file = dir.Write("other-ca.pem", tls::CertPem(other.get()));
    const auto other_key_file = dir.Write("other-ca.key", tls::KeyPem(other_key.get()));
    process_ = std::make_unique<Child>(std::vector<std::string>{
        "python3", PKI_SERVER_SCRIPT, "--cert", cert_file.string(), "--key", key_file.string(),
        "--ca", ca_file.string(), "--cakey", ca_key_file.string(), "--other-ca",
        other_file.string(), "--other-cakey", other_key_file.string()});
    if (!process_->WaitForOutput("\n", 60s))
      throw std::runtime_error("pki server: " + process_->Errors());
    std::smatch match;
    const std::string out = process_->Output();
    if (!std::regex_search(out, match, std::regex("PORT ([0-9]+)"))) {
      throw std::runtime_error("pki server printed no port: " + out);
    }
    port = std::stoi(match[1]);
  }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }
  // The server's "REQUEST ..." lines so far.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::istringstream out(process_->Output());
    for (std::string line; std::getline(out, line);) {
      if (line.starts_with("REQUEST ")) lines.push_back(line);
    }
    return lines;
  }
  int port = 0;

 private:
  std::unique_ptr<Child> process_;
};

// The real time until a test sets one.
class FakeClock {
 public:
  TimePoint Now() {
    std::lock_guard guard(mutex_);
    return now_ ? *now_ : std::chrono::system_clock::now();
  }
  void Set(TimePoint t) {
    std::lock_guard guard(mutex_);
    now_ = t;
  }

 private:
  std::mutex mutex_;
  std::optional<TimePoint> now_;
};

class TlsPkiTest : public ::testing::Test {
 protected:
  TlsPkiTest() {
    config_->KeystorePath = store_.Path().string();
    config_->SecondaryFile = store_.File("orvane.properties").string();
    auto& request = config_->TlsClientPki.CertRequestOptions;
    request.EcdsaCurve = "P256";
    request.SerialNumber = "1234";
    manager_ = *certmanager::NewCertificateManager(
        config_, logbook::LogbookLogger(logbook::SubjectCertificateManager, bus_), bus_);
    EXPECT_FALSE(manager_->AddSmgwCertificate(ca_));
  }

  // The exchange limit is the real one, except where a test waits for it.
  std::shared_ptr<TlsPki> Pki(const std::string& path, std::chrono::milliseconds exchange = 10s) {
    config_->TlsClientPki.ServerUrl = server_.Url(path);
    PkiOptions options;
    options.schedule.clock = [this] { return clock_.Now(); };
    options.schedule.zone_offset = [](TimePoint) { return 0s; };
    options.schedule.tick = 5ms;
    options.limits.exchange = exchange;
    return NewTlsPki(config_, manager_, options);
  }
  Certificate Stored() {
    auto cert = manager_->GetX509Certificate(std::string(kTlsClientAlias));
    return cert ? *cert : nullptr;
  }

  testsupport::log::LogCapture log_;
  TempDir store_;
  TempDir files_;
  FakeClock clock_;
  platform::ossl::EvpPkeyPtr ca_key_ = tls::MakeEcKey("prime256v1");
  Certificate ca_ = Share(tls::MakeCertificate(ca_key_.get(), Spec("/CN=pki authority", true)));
  PkiServer server_{files_, ca_.get(), ca_key_.get(), "IP:127.0.0.1"};
  std::shared_ptr<platform::bus::Bus> bus_ = std::make_shared<platform::bus::Bus>();
  std::shared_ptr<config::Configuration> config_ = std::make_shared<config::Configuration>();
  std::shared_ptr<certmanager::CertificateManager> manager_;
};

TEST_F(TlsPkiTest, AnswersOfThePkiServer) {
  struct Case {
    std::string path;
    int status;
    std::string error;  // a part of it; empty: none
    bool stored;
  };
  const std::vector<Case> cases = {
      {"/pem", 200, "", true},
      {"/leading", 200, "", true},
      {"/der", 200, "the returned body is not a PEM encoded data", false},
      {"/mismatch", 200, "the returned certificate does not match the requested key", false},
      {"/untrusted", 200, "the returned certificate does not verify", false},
      {"/big", 200, "body limit exceeded", false},
      {"/401", 401, "", false},
      {"/500", 500, "", false},
      {"/slow", 0, "timeout", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    manager_->DeleteCertificate(std::string(kTlsClientAlias));
    const auto outcome =
        Pki(c.path, c.path == "/slow" ? 2s : 10s)->RequestTlsClientCertificate("", "");
    EXPECT_EQ(outcome.status, c.status);
    if (c.error.empty()) {
      EXPECT_FALSE(outcome.error) << outcome.error.Text();
    } else {
      EXPECT_THAT(outcome.error.Text(), HasSubstr(c.error));
    }
    EXPECT_EQ(Stored() != nullptr, c.stored);
  }
  // Every request was a DER PKCS#10 of the configured subject, signed with SHA-384.
  for (const auto& line : server_.Requests()) {
    EXPECT_THAT(line, HasSubstr("ctype=text/plain"));
    EXPECT_THAT(line, HasSubstr("subject=[C = DE, O = CLS, CN = 1234] sig=sha384"));
  }
}

TEST_F(TlsPkiTest, StoredCertificateBelongsToTheNewKeyAndIsPresentedNextTime) {
  auto pki = Pki("/pem");
  const auto first = pki->RequestTlsClientCertificate("", "");
  ASSERT_FALSE(first.error) << first.error.Text();
  auto pair = manager_->GetTLSCertificate(std::string(kTlsClientAlias));
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(X509_check_private_key(pair->chain[0].get(), pair->key.get()), 1);
  EXPECT_TRUE(std::filesystem::exists(store_.File(std::string(kTlsClientAlias) + ".p12")));

  ASSERT_FALSE(pki->RequestTlsClientCertificate("", "").error);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0], HasSubstr("client=-"));
  EXPECT_THAT(requests[1], HasSubstr("client=1234"));
}

TEST_F(TlsPkiTest, ClientCertificateThatNoLongerVerifiesIsNotPresented) {
  auto key = tls::MakeEcKey("prime256v1");
  auto foreign = Share(tls::MakeCertificate(key.get(), Spec("/CN=self made", false)));
  ASSERT_FALSE(manager_->StoreCertificate(std::string(kTlsClientAlias),
                                          certmanager::PrivateKey(key.release(), EVP_PKEY_free),
                                          foreign));
  ASSERT_FALSE(Pki("/pem")->RequestTlsClientCertificate("", "").error);
  EXPECT_THAT(server_.Requests().at(0), HasSubstr("client=-"));
  EXPECT_TRUE(log_.Find("Verify the client cert failed").has_value());
}

TEST_F(TlsPkiTest, CredentialsAreSentOnlyAsAPairAndNeverLogged) {
  auto pki = Pki("/401");
  EXPECT_EQ(pki->RequestTlsClientCertificate("user", "pw-secret").status, 401);
  EXPECT_EQ(pki->RequestTlsClientCertificate("user", "").status, 401);
  EXPECT_EQ(pki->RequestTlsClientCertificate("", "pw-secret").status, 401);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[0], HasSubstr("auth=Basic dXNlcjpwdy1zZWNyZXQ="));
  EXPECT_THAT(requests[1], HasSubstr("auth=-"));
  EXPECT_THAT(requests[2], HasSubstr("auth=-"));
  for (const auto& line : log_.Lines()) {
    EXPECT_THAT(line, Not(HasSubstr("pw-secret")));
    EXPECT_THAT(line, Not(HasSubstr("dXNlcjpwdy1zZWNyZXQ")));
  }
}

TEST_F(TlsPkiTest, ServerMustMatchTheHostAndChainToAPoolRoot) {
  {
    TempDir dir;
    PkiServer wrong_host(dir, ca_.get(), ca_key_.get(), "IP:127.0.0.2,DNS:pki.example");
    config_->TlsClientPki.ServerUrl = wrong_host.Url("/pem");
    const auto outcome = NewTlsPki(config_, manager_)->RequestTlsClientCertificate("", "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_THAT(outcome.error.Text(), HasSubstr("mismatch"));
    EXPECT_TRUE(wrong_host.Requests().empty());
  }
  // A pool of Brainpool certificates only: no root the link can read.
  std::filesystem::remove(store_.File("gwcerts.pem"));
  manager_ = *certmanager::NewCertificateManager(
      config_, logbook::LogbookLogger(logbook::SubjectCertificateManager, bus_), bus_);
  auto bp_key = tls::MakeEcKey("brainpoolP256r1");
  ASSERT_FALSE(manager_->AddSmgwCertificate(
      Share(tls::MakeCertificate(bp_key.get(), Spec("/CN=brainpool root", true)))));
  const auto outcome = Pki("/pem")->RequestTlsClientCertificate("", "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.error);
  EXPECT_TRUE(log_.Find("There was an error parsing a stored root certificate").has_value());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TlsPkiTest, RefusedAddressesAreLoggedWithTheirReason) {
  const std::string port = std::to_string(server_.port);
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + port + "/pem",
       "unsupported address with scheme \"http\": only https:// is used"},
      {"http://user:pw-secret@127.0.0.1:" + port + "/pem",
       "unsupported address with scheme \"http\": only https:// is used"},
      {"https://user:pw-secret@127.0.0.1:" + port + "/pem",
       "unsupported address: credentials in the address are not sent"},
      // Ports the resolver would wrap (110041 dials 44505), and none at all.
      {"https://127.0.0.1:110041/pem",
       "invalid address: invalid port \"110041\": out of range 1-65535"},
      {"https://127.0.0.1:0/pem", "invalid address: invalid port \"0\": out of range 1-65535"},
      {"https://127.0.0.1:/pem", "invalid address: missing port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    testsupport::log::LogCapture log;
    config_->TlsClientPki.ServerUrl = c.url;
    const auto outcome = NewTlsPki(config_, manager_)->RequestTlsClientCertificate("", "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.error.Text(), c.error);
    const auto line = log.Find("Failed to request the TLS certificate");
    ASSERT_TRUE(line);
    EXPECT_EQ(testsupport::log::PairText(*line, "err"), c.error);
    for (const auto& text : log.Lines()) EXPECT_THAT(text, Not(HasSubstr("pw-secret")));
  }
  EXPECT_TRUE(server_.Requests().empty());
}

// A stop must not wait for a PKI server that stopped talking, in whatever step
// the exchange is: the scheduled renewal and a caller's request end at once.
TEST_F(TlsPkiTest, ShutDownEndsTheExchangesInFlightInEveryStep) {
  ASSERT_FALSE(Pki("/pem")->RequestTlsClientCertificate("", "").error);
  // The stored certificate is due for renewal.
  clock_.Set(std::chrono::system_clock::now() + 29 * 24h);
  // A listener that never accepts: the TLS handshake waits.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::address_v4::loopback(), 0});
  const std::string silent_url =
      "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/";
  struct Case {
    std::string step;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"handshake", silent_url},
      {"answer", server_.Url("/silent")},
      {"body", server_.Url("/stall")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    testsupport::log::LogCapture log;
    config_->TlsClientPki.ServerUrl = c.url;
    PkiOptions options;
    options.schedule.clock = [this] { return clock_.Now(); };
    options.schedule.tick = 5ms;
    options.first_check = 0ms;
    auto pki = NewTlsPki(config_, manager_, options);
    const auto requests = server_.Requests().size();
    pki->StartUp();
    auto caller =
        std::async(std::launch::async, [&] { return pki->RequestTlsClientCertificate("", ""); });
    ASSERT_TRUE(log.WaitFor("Will request the TLS certificate", 2));
    if (c.step != "handshake") {
      for (int i = 0; i < 1000 && server_.Requests().size() < requests + 2; ++i) {
        std::this_thread::sleep_for(10ms);
      }
      ASSERT_EQ(server_.Requests().size(), requests + 2);
    }
    std::this_thread::sleep_for(200ms);  // into the step
    const auto before = std::chrono::steady_clock::now();
    pki->ShutDown();
    ASSERT_EQ(caller.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    const auto outcome = caller.get();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.error.Text(), "cancelled: the service is stopping");
    EXPECT_TRUE(log.Find("Failed to automatically request the TLS certificate"));
    // Nothing is sent after the stop.
    const auto after = pki->RequestTlsClientCertificate("", "");
    EXPECT_EQ(after.error.Text(), "cancelled: the service is stopping");
  }
}

TEST_F(TlsPkiTest, BrainpoolRequestCurveFailsBeforeAnythingIsSent) {
  config_->TlsClientPki.CertRequestOptions.EcdsaCurve = "brainpoolP384r1";
  const auto outcome = Pki("/pem")->RequestTlsClientCertificate("", "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.error.Text(), "unrecognized elliptic curve: \"brainpoolP384r1\"");
  EXPECT_TRUE(log_.Find("Failed to generate the key pair").has_value());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TlsPkiTest, AddressWithAControlCharacterIsRefusedBeforeAnythingIsSent) {
  // A NUL ends the host for OpenSSL; a line break would add a header.
  for (const std::string& path :
       {std::string("/pem\r\nX-Injected: 1"), std::string("/pem\0x", 6)}) {
    const auto outcome = Pki(path)->RequestTlsClientCertificate("", "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_THAT(outcome.error.Text(), HasSubstr("control character"));
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(Stored(), nullptr);
}

TEST_F(TlsPkiTest, CheckRenewsInsideTheLimitOnly) {
  auto pki = Pki("/pem");
  pki->CheckTlsCertificate();
  EXPECT_TRUE(log_.Find("Could not get a client certificate for the check").has_value());
  EXPECT_TRUE(server_.Requests().empty());

  ASSERT_FALSE(pki->RequestTlsClientCertificate("", "").error);
  struct Case {
    std::string name;
    std::chrono::seconds before_end;  // now = end of validity minus this
    bool renews;
  };
  const std::vector<Case> cases = {
      {"10 days and 1 second left", 240h + 1s, false},
      {"9 days 23 hours left", 239h, true},
      // The answer is then refused, as it expires before that "now".
      {"expired", -1s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Certificate before = Stored();
    std::tm tm{};
    ASN1_TIME_to_tm(X509_get0_notAfter(before.get()), &tm);
    const TimePoint end =
        std::chrono::sys_days(std::chrono::year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday) +
        std::chrono::hours(tm.tm_hour) + std::chrono::minutes(tm.tm_min) +
        std::chrono::seconds(tm.tm_sec);
    clock_.Set(end - c.before_end);
    const auto requests = server_.Requests().size();
    pki->CheckTlsCertificate();
    EXPECT_EQ(server_.Requests().size(), requests + (c.renews ? 1 : 0));
    if (c.before_end > 0s) {
      EXPECT_EQ(X509_cmp(Stored().get(), before.get()) != 0, c.renews);
    }
  }
}

TEST_F(TlsPkiTest, ScheduleRunsTheFirstAndDailyChecksUntilShutDown) {
  const TimePoint day = std::chrono::sys_days(std::chrono::year(2026) / 12 / 16);
  clock_.Set(day + 3h);
  config_->TlsClientPki.CheckTime = "04:00";
  PkiOptions options;
  options.schedule.clock = [this] { return clock_.Now(); };
  options.schedule.zone_offset = [](TimePoint) { return 0s; };
  options.schedule.tick = 5ms;
  TlsPki pki(config_, manager_, options);
  pki.StartUp();
  clock_.Set(day + 3h + 60s);
  ASSERT_TRUE(log_.WaitFor("Check the TLS client certificate validity", 1));
  clock_.Set(day + 4h);
  ASSERT_TRUE(log_.WaitFor("Check the TLS client certificate validity", 2));
  pki.ShutDown();
  clock_.Set(day + 52h);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log_.Count("Check the TLS client certificate validity"), 2);

  // A check time the scheduler refuses leaves the first check.
  config_->TlsClientPki.CheckTime = "25:00";
  TlsPki refused(config_, manager_, options);
  refused.StartUp();
  EXPECT_TRUE(log_.Find("Could not schedule the daily TLS client certificate check").has_value());
  clock_.Set(day + 53h);
  ASSERT_TRUE(log_.WaitFor("Check the TLS client certificate validity", 3));
}

}  // namespace
}  // namespace orvane::services::pki
