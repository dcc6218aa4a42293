/*
 * Implements the ConnectorTest fixture. The constructor starts three io threads, kept busy by a
 * work guard, before it creates the Connector. Helpers build a plain channel config and a client
 * TLS context, and ShutDownWithin gives ShutDown a time limit. The destructor shuts the Connector
 * down if the test did not, then releases the guard, stops io_ and joins the threads.
 */
#include "connector/fixture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/tls/certs.h"

namespace orvane::connector::testing {

ConnectorTest::ConnectorTest() : work_(asio::make_work_guard(io_)) {
  // The work guard keeps run() from returning while the queue is empty.
  for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
  connector_ = std::make_unique<Connector>(io_.get_executor());
}

ConnectorTest::~ConnectorTest() {
  // ShutDownWithin aborts the process instead of returning false, so a hang here ends the run.
  if (!shutDown_) ShutDownWithin(std::chrono::seconds(10));
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

ClsChannelConfig ConnectorTest::PlainChannel(const std::string& name, int smgwPort,
                                             std::vector<std::int32_t> retries) {
  ClsChannelConfig config;
  config.Name = name;
  config.SmgwIPAddress = "127.0.0.1";
  config.SmgwIPPort = smgwPort;
  config.SmgwDialTimeout = std::chrono::seconds(15);
  config.RemoteIPAddress = "127.0.0.1";
  config.RemoteIPPort = 1;
  config.ReconnectTimeout = std::move(retries);
  config.LocalIPAddress = "127.0.0.1";
  // The local side and the remote port 1 are dead ends by default; tests that need a peer override
  // them.
  config.LocalIPPort = RefusedPort();
  config.TlsConfig = ClientTls();
  return config;
}

std::shared_ptr<asio::ssl::context> ConnectorTest::ClientTls(crypto::brainpool::VerifyPeer hook,
                                                             std::vector<std::uint16_t> groups) {
  auto key = support::tls::MakeEcKey("brainpoolP384r1");
  support::tls::CertSpec spec;
  spec.subject = "/CN=orvane-test-client";
  auto cert = support::tls::MakeCertificate(key.get(), spec);
  crypto::brainpool::TlsConfig config;
  config.role = crypto::brainpool::TlsRole::Client;
  config.groups = std::move(groups);
  config.certificate = cert.get();
  config.private_key = key.get();
  // An empty hook is replaced by one that accepts every chain by returning an empty Error.
  config.verify_peer =
      hook ? std::move(hook) : [](std::span<X509* const>) { return platform::error::Error(); };
  auto context = crypto::brainpool::MakeTlsContext(config);
  // If the context cannot be built, this throws with the error text, which fails the calling test.
  if (!context) throw std::runtime_error(context.error().Text());
  return *context;
}

bool ConnectorTest::ShutDownWithin(std::chrono::milliseconds bound) {
  // Set before the call, so that the destructor does not shut down a second time.
  shutDown_ = true;
  auto done = std::async(std::launch::async, [this] { connector_->ShutDown(); });
  if (done.wait_for(bound) != std::future_status::ready) {
    // Leaving would destroy what the hanging call uses: end the run instead.
    std::fprintf(stderr, "ShutDown did not return within %lld ms\n",
                 static_cast<long long>(bound.count()));
    std::abort();
  }
  return true;
}

int ConnectorTest::RefusedPort() {
  asio::io_context io;
  // Port 0 lets the system choose a free port, and the acceptor closes on return, leaving no
  // listener on it.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace orvane::connector::testing
