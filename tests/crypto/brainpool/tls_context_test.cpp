/*
 * Tests the TLS contexts made by MakeTlsContext against real OpenSSL peers: `openssl s_server` for
 * the client role, and `openssl s_client` for the server role. Each handshake runs over loopback
 * in a boost::asio io_context that has a time limit. The peer-verification hook is observed
 * through HookProbe, and its verdict is read back through PeerVerifyError. The server's `-trace`
 * output is parsed to see which cipher suites and groups the client actually offered. Certificates
 * are re-signed with SignCertificate, so the peers check signatures made by the production code. A
 * table of broken configurations checks that MakeTlsContext refuses them.
 */
#include "crypto/brainpool/tls_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <regex>

#include "crypto/brainpool/curves.h"
#include "support/process/process.h"
#include "support/tls/certs.h"
#include "support/tls/openssl_server.h"

namespace orvane::crypto::brainpool {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using support::tls::CertPem;
using support::tls::KeyPem;
using support::tls::OpensslServer;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::Child;

// Brainpool r1 groups come first, then P-256, P-384 and P-521, matching the group numbers in the
// curve lookup tests.
const std::vector<std::uint16_t> kGatewayGroups = {26, 27, 28, 23, 24, 25};

support::tls::CertSpec Subject(const std::string& cn) {
  support::tls::CertSpec spec;
  spec.subject = "/CN=" + cn;
  return spec;
}

// Signs again with the production signer, so the peers check our signatures.
platform::ossl::X509Ptr SignedByUs(platform::ossl::X509Ptr cert, EVP_PKEY* key) {
  // Throws instead of returning the Error, because it runs inside Party's member initializers.
  if (Error err = SignCertificate(cert.get(), key)) throw std::runtime_error(err.Text());
  return cert;
}

// One party of the tests: a key, a self-signed certificate and their files.
struct Party {
  // Members are initialized in declaration order, not in the order of this list. The key is made
  // first, then the certificate signed by that key, then the two files in `dir`.
  explicit Party(const std::string& curve, const std::string& cn)
      : key(support::tls::MakeEcKey(curve)),
        cert(SignedByUs(support::tls::MakeCertificate(key.get(), Subject(cn)), key.get())),
        cert_file(dir.Write("cert.pem", CertPem(cert.get()))),
        key_file(dir.Write("key.pem", KeyPem(key.get()))) {}
  // Must stay declared first: the cert_file and key_file initializers call dir.Write, so `dir` has
  // to be constructed before them.
  testsupport::TempDir dir;
  platform::ossl::EvpPkeyPtr key;
  platform::ossl::X509Ptr cert;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

// Records what the hook saw and answers with `answer`.
struct HookProbe {
  std::vector<std::string> seen_der;
  Error answer;
  // The hook captures `this`, so the probe must outlive every context and handshake that uses it.
  // Each call appends the DER of every chain certificate in order, so `seen_der` accumulates
  // across handshakes.
  VerifyPeer Hook() {
    return [this](std::span<X509* const> chain) {
      for (X509* cert : chain) seen_der.push_back(support::tls::CertDer(cert));
      // A default-constructed Error is the accepting answer.
      return answer;
    };
  }
};

struct HandshakeResult {
  // Comes from asio. `hook_error` comes from PeerVerifyError, and `cipher` is set only after a
  // successful handshake.
  boost::system::error_code error;
  Error hook_error;
  std::string cipher;
};

// Runs a handshake as `type` on a stream whose socket `join` connects or
// accepts, bounded in time so a silent peer cannot hang the test.
template <class Join>
HandshakeResult Handshake(asio::io_context& io, asio::ssl::context& context,
                          asio::ssl::stream_base::handshake_type type, Join join) {
  asio::ssl::stream<tcp::socket> stream(io, context);
  HandshakeResult result;
  // Starts as timed_out, so the result reports a timeout if neither the join nor the handshake
  // callback runs before run_for returns.
  result.error = asio::error::timed_out;
  join(stream.next_layer(), [&](boost::system::error_code ec) {
    // A failed connect or accept is recorded, and no handshake is started.
    if (ec) {
      result.error = ec;
      return;
    }
    // The handlers write to `stream` and `result`, which live on this frame.
    stream.async_handshake(type, [&](boost::system::error_code hs) { result.error = hs; });
  });
  io.run_for(std::chrono::seconds(10));
  // Read even after a failure, so a rejection by the hook can be told apart from other handshake
  // errors.
  result.hook_error = PeerVerifyError(stream.native_handle());
  if (!result.error) result.cipher = SSL_get_cipher_name(stream.native_handle());
  return result;
}

// A client handshake with `context` against 127.0.0.1:`port`.
HandshakeResult ClientHandshake(asio::ssl::context& context, unsigned short port) {
  // A fresh io_context per call, so one client handshake cannot leave work queued for the next.
  asio::io_context io;
  return Handshake(io, context, asio::ssl::stream_base::client,
                   [port](tcp::socket& socket, auto joined) {
                     socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, joined);
                   });
}

// Accepts one connection on `acceptor` and runs a server handshake.
HandshakeResult ServerHandshake(asio::io_context& io, tcp::acceptor& acceptor,
                                asio::ssl::context& context) {
  // Uses the fixture's io_context and acceptor and accepts exactly one connection.
  return Handshake(
      io, context, asio::ssl::stream_base::server,
      [&acceptor](tcp::socket& socket, auto joined) { acceptor.async_accept(socket, joined); });
}

// The numbers in "name (NN)" lines of one ClientHello extension or list in
// `openssl s_server -trace` output.
std::vector<std::string> TraceList(const std::string& trace, const std::string& header) {
  std::vector<std::string> items;
  // Returns an empty list when the header is absent from the trace.
  const auto start = trace.find(header);
  if (start == std::string::npos) return items;
  std::istringstream lines(trace.substr(start));
  std::string line;
  // Skips the header line itself.
  std::getline(lines, line);
  // Items are lines indented by at least eight spaces. The captured text after the indentation is
  // what the tests compare.
  const std::regex item("^ {8,}(.*)$");
  while (std::getline(lines, line)) {
    std::smatch match;
    // The list ends at the first line that is less indented, at the next extension header, or at
    // the compression methods that follow the cipher suites.
    if (!std::regex_match(line, match, item) || line.find("extension_type=") != std::string::npos ||
        line.find("compression_methods") != std::string::npos) {
      break;
    }
    items.push_back(match[1]);
  }
  return items;
}

TlsConfig ClientConfig(Party& own, VerifyPeer hook) {
  TlsConfig config;
  // A client context offering the gateway groups, with its own certificate and key, and with
  // `hook` deciding on the server's chain.
  config.role = TlsRole::Client;
  config.groups = kGatewayGroups;
  config.certificate = own.cert.get();
  config.private_key = own.key.get();
  config.verify_peer = std::move(hook);
  return config;
}

TEST(TlsContextClient, OffersFixedSuitesAndGroupsAndAcceptsBrainpoolServer) {
  Party server("brainpoolP384r1", "gateway");
  Party client("brainpoolP384r1", "device");
  // The server prefers 27 although the client lists 26 first.
  // It also checks our client certificate and its SHA-384 signature.
  OpensslServer peer({"-cert", server.cert_file, "-key", server.key_file, "-tls1_2", "-trace",
                      "-serverpref", "-groups", "brainpoolP384r1:brainpoolP256r1", "-Verify", "1",
                      "-CAfile", client.cert_file, "-verify_return_error"});
  HookProbe probe;
  auto context = MakeTlsContext(ClientConfig(client, probe.Hook()));
  ASSERT_TRUE(context) << context.error().Text();

  const auto result = ClientHandshake(**context, peer.port);
  ASSERT_FALSE(result.error) << result.error.message() << "\n" << peer.process.Output();
  EXPECT_FALSE(result.hook_error);
  // The hook receives exactly the server's one certificate, byte for byte.
  EXPECT_THAT(probe.seen_der, ElementsAre(support::tls::CertDer(server.cert.get())));

  // Waits until the server has logged its whole first flight, so the trace read below is complete.
  ASSERT_TRUE(peer.process.WaitForOutput("ServerHelloDone")) << peer.process.Output();
  const std::string trace = peer.process.Output();
  // The groups appear in the configured order.
  EXPECT_THAT(
      TraceList(trace, "extension_type=supported_groups(10)"),
      ElementsAre("brainpoolP256r1 (26)", "brainpoolP384r1 (27)", "brainpoolP512r1 (28)",
                  "secp256r1 (P-256) (23)", "secp384r1 (P-384) (24)", "secp521r1 (P-521) (25)"));
  // The renegotiation SCSV is appended by the library and cannot be left out.
  EXPECT_THAT(
      TraceList(trace, "cipher_suites ("),
      ElementsAre(HasSubstr("{0xC0, 0x23}"), HasSubstr("{0xC0, 0x27}"), HasSubstr("{0xC0, 0x2B}"),
                  HasSubstr("{0xC0, 0x2F}"), HasSubstr("{0x00, 0xFF}")));
  EXPECT_THAT(trace, HasSubstr("Version = TLS 1.2"));
  // The server's key exchange names brainpoolP384r1 (group 27).
  EXPECT_THAT(trace, testing::ContainsRegex("named_curve: brainpoolP384r1 \\(27\\)"));
}

TEST(TlsContextClient, RepeatedSuitesAreOfferedOnce) {
  Party server("prime256v1", "peer");
  Party client("prime256v1", "device");
  OpensslServer peer({"-cert", server.cert_file, "-key", server.key_file, "-tls1_2", "-trace"});
  HookProbe probe;
  TlsConfig config = ClientConfig(client, probe.Hook());
  config.groups = {23, 24, 25};
  // Six entries, two of them repeated. After duplicates are dropped, four remain, and with the
  // SCSV the trace lists five.
  config.cipher_suites = {0xC023, 0xC027, 0xC02B, 0xC02F, 0xC02B, 0xC02F};
  auto context = MakeTlsContext(config);
  ASSERT_TRUE(context) << context.error().Text();

  ASSERT_FALSE(ClientHandshake(**context, peer.port).error) << peer.process.Output();
  ASSERT_TRUE(peer.process.WaitForOutput("ServerHelloDone"));
  const std::string trace = peer.process.Output();
  EXPECT_EQ(TraceList(trace, "cipher_suites (").size(), 5u) << trace;
  EXPECT_THAT(
      TraceList(trace, "extension_type=supported_groups(10)"),
      ElementsAre("secp256r1 (P-256) (23)", "secp384r1 (P-384) (24)", "secp521r1 (P-521) (25)"));
}

TEST(TlsContextClient, HookRejectionFailsHandshakeAndIsRetrievable) {
  Party server("brainpoolP256r1", "gateway");
  Party client("brainpoolP256r1", "device");
  OpensslServer peer({"-cert", server.cert_file, "-key", server.key_file, "-tls1_2", "-groups",
                      "brainpoolP256r1"});
  HookProbe probe;
  probe.answer = Error::New("unknown certificate");
  auto context = MakeTlsContext(ClientConfig(client, probe.Hook()));
  ASSERT_TRUE(context) << context.error().Text();

  const auto result = ClientHandshake(**context, peer.port);
  // The hook's error fails the handshake, and PeerVerifyError returns that same error, checked
  // with Is.
  EXPECT_TRUE(result.error);
  EXPECT_TRUE(result.hook_error.Is(probe.answer));
  // The hook ran once, on the single certificate that the server sent.
  EXPECT_EQ(probe.seen_der.size(), 1u);
}

TEST(TlsContextClient, ThrowingHookRejects) {
  Party server("prime256v1", "gateway");
  Party client("prime256v1", "device");
  OpensslServer peer({"-cert", server.cert_file, "-key", server.key_file, "-tls1_2"});
  auto context = MakeTlsContext(ClientConfig(
      client, [](std::span<X509* const>) -> Error { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(context);
  const auto result = ClientHandshake(**context, peer.port);
  EXPECT_TRUE(result.error);
  EXPECT_THAT(result.hook_error.Text(), HasSubstr("boom"));
}

TEST(TlsContextClient, TrustedRootsWithoutHookUseLibraryCheck) {
  Party server("brainpoolP256r1", "gateway");
  Party client("brainpoolP256r1", "device");
  Party stranger("brainpoolP256r1", "gateway");
  OpensslServer peer({"-cert", server.cert_file, "-key", server.key_file, "-tls1_2", "-groups",
                      "brainpoolP256r1", "-naccept", "2"});
  // The stranger has the same CN but a different key, so the library check must match the
  // certificate itself, not the name.
  for (const auto& [root, accepted] : std::vector<std::pair<X509*, bool>>{
           {server.cert.get(), true}, {stranger.cert.get(), false}}) {
    // With no hook, the trusted_roots list is what makes the configuration acceptable, and the
    // library's own chain check decides.
    TlsConfig config = ClientConfig(client, nullptr);
    config.trusted_roots = {root};
    auto context = MakeTlsContext(config);
    ASSERT_TRUE(context) << context.error().Text();
    EXPECT_EQ(!ClientHandshake(**context, peer.port).error, accepted);
  }
}

class TlsContextServer : public testing::Test {
 protected:
  // Binds to port 0 on loopback so that a free port is chosen. Port() reads the port that was
  // actually bound.
  TlsContextServer() : acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {}
  std::string Port() const { return std::to_string(acceptor.local_endpoint().port()); }
  Child Client(std::vector<std::string> args) {
    std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + Port(),
                                     "-tls1_2"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Every s_client runs with TLS 1.2, and the caller's extra arguments are appended.
    return Child(argv, {.input_pipe = true, .merge_errors = true});
  }
  TlsConfig ServerConfig(Party& own, VerifyPeer hook) {
    TlsConfig config;
    // Same as ClientConfig but in the server role. The tests expect a server context to demand a
    // client certificate.
    config.role = TlsRole::Server;
    config.groups = kGatewayGroups;
    config.certificate = own.cert.get();
    config.private_key = own.key.get();
    config.verify_peer = std::move(hook);
    return config;
  }
  // Declared before the acceptor, which is constructed with it.
  asio::io_context io;
  tcp::acceptor acceptor;
};

TEST_F(TlsContextServer, MutualTlsWithBrainpoolClientAndServerPreference) {
  Party server("brainpoolP384r1", "mux-listener");
  Party client("brainpoolP512r1", "han-peer");
  HookProbe probe;
  TlsConfig config = ServerConfig(server, probe.Hook());
  // The library accepts an ECDSA client certificate only on a curve of the
  // server's own group list.
  config.groups = {27, 28, 23};
  auto context = MakeTlsContext(config);
  ASSERT_TRUE(context) << context.error().Text();

  // The client prefers P-256; the server's own order must win.
  Child peer = Client({"-cert", client.cert_file, "-key", client.key_file, "-groups",
                       "P-256:brainpoolP384r1:brainpoolP512r1", "-CAfile", server.cert_file,
                       "-verify_return_error"});
  const auto result = ServerHandshake(io, acceptor, **context);
  ASSERT_FALSE(result.error) << result.error.message() << "\n" << peer.Output();
  EXPECT_THAT(probe.seen_der, ElementsAre(support::tls::CertDer(client.cert.get())));
  // Waits for both lines before reading the output, so the checks below see the whole report.
  ASSERT_TRUE(peer.WaitForOutput("Server Temp Key")) << peer.Output();
  ASSERT_TRUE(peer.WaitForOutput("Verify return code")) << peer.Output();
  // The server picked brainpoolP384r1 even though the client listed P-256 first.
  EXPECT_THAT(peer.Output(), HasSubstr("Server Temp Key: ECDH, brainpoolP384r1, 384 bits"));
  EXPECT_THAT(peer.Output(), HasSubstr("Verify return code: 0 (ok)"));
  EXPECT_THAT(result.cipher, HasSubstr("ECDHE-ECDSA-AES128"));
}

TEST_F(TlsContextServer, ClientWithoutCertificateIsRefusedWhenRequired) {
  Party server("brainpoolP256r1", "mux-listener");
  HookProbe probe;
  auto context = MakeTlsContext(ServerConfig(server, probe.Hook()));
  ASSERT_TRUE(context) << context.error().Text();
  Child peer = Client({"-groups", "brainpoolP256r1"});
  // A client without a certificate is refused during the handshake, before the hook runs.
  EXPECT_THAT(ServerHandshake(io, acceptor, **context).error.message(),
              HasSubstr("peer did not return a certificate"));
  EXPECT_TRUE(probe.seen_der.empty());
}

TEST_F(TlsContextServer, HookRejectsClientCertificate) {
  Party server("brainpoolP256r1", "mux-listener");
  Party client("brainpoolP256r1", "han-peer");
  HookProbe probe;
  probe.answer = Error::New("peer not allowed");
  auto context = MakeTlsContext(ServerConfig(server, probe.Hook()));
  ASSERT_TRUE(context);
  Child peer =
      Client({"-cert", client.cert_file, "-key", client.key_file, "-groups", "brainpoolP256r1"});
  const auto result = ServerHandshake(io, acceptor, **context);
  EXPECT_TRUE(result.error);
  // The server side passes the hook's own error through, as the client side does.
  EXPECT_TRUE(result.hook_error.Is(probe.answer));
}

TEST(TlsContextConfig, RefusesConfigurationsItCannotHonour) {
  Party own("brainpoolP256r1", "own");
  Party other("brainpoolP256r1", "other");
  const VerifyPeer accept = [](std::span<X509* const>) { return Error(); };
  struct Case {
    const char* name;
    std::function<void(TlsConfig&)> change;
    const char* error;
  };
  // Each case starts from a valid client configuration and breaks one thing. Only a substring of
  // the error message is compared.
  const Case cases[] = {
      {"unknown suite",
       [](TlsConfig& c) {
         // One suite in the list is not supported, and the error names it in hex.
         c.cipher_suites = {0xC023, 0x009C};
       },
       "tls: unsupported cipher suite 0x009C"},
      {"no suites", [](TlsConfig& c) { c.cipher_suites.clear(); }, "tls: no cipher suites"},
      {"unknown group",
       [](TlsConfig& c) {
         // One group in the list is not supported, and the error names it in decimal.
         c.groups = {26, 30};
       },
       "tls: unsupported named group 30"},
      {"no groups", [](TlsConfig& c) { c.groups.clear(); }, "tls: no named groups"},
      {"server without certificate",
       [](TlsConfig& c) {
         // A server must have its own certificate. A client without one passes this check.
         c.role = TlsRole::Server;
         c.certificate = nullptr;
         c.private_key = nullptr;
       },
       "tls: a server needs its own certificate"},
      {"certificate without key", [](TlsConfig& c) { c.private_key = nullptr; },
       "tls: own certificate and private key must be given together"},
      {"key of another certificate", [&](TlsConfig& c) { c.private_key = other.key.get(); },
       "tls: own private key"},
      {"client that checks nothing", [](TlsConfig& c) { c.verify_peer = nullptr; },
       "tls: no way to check the peer"},
  };
  for (const auto& test : cases) {
    TlsConfig config = ClientConfig(own, accept);
    test.change(config);
    auto context = MakeTlsContext(config);
    ASSERT_FALSE(context) << test.name;
    EXPECT_THAT(context.error().Text(), HasSubstr(test.error)) << test.name;
  }
}

}  // namespace
}  // namespace orvane::crypto::brainpool
