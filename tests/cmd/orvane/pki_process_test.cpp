// The built service with the TLS client PKI: a stop while a certificate
// request waits on a PKI server that has gone silent ends the process at once
// instead of after the exchange's time limit.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <csignal>
#include <future>

#include "support/curl/curl.h"
#include "support/process/process.h"
#include "support/servicedir/service_dir.h"
#include "support/tls/certs.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(PkiProcess, AStopWhileARequestWaitsOnASilentPkiServerEndsAtOnce) {
  // Accepts connections (the kernel does) and never says a word: the
  // request's TLS handshake waits.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::address_v4::loopback(), 0});
  testsupport::ServiceDir dir;
  // A root for the PKI link, so that the request is sent.
  auto key = support::tls::MakeEcKey("prime256v1");
  support::tls::CertSpec root;
  root.subject = "/CN=pki root";
  root.ca = true;
  dir.WritePoolCertificates(
      support::tls::CertPem(support::tls::MakeCertificate(key.get(), root).get()));
  dir.WriteProperties(
      1, "tls.client=true\ntls.pki.certreq.ecparam=P256\ntls.pki.server.url=https://127.0.0.1:" +
             std::to_string(silent.local_endpoint().port()) + "/\n");
  testsupport::Child service(dir.Args(ORVANE_BINARY));
  ASSERT_TRUE(service.WaitForOutput("Serving orvane at")) << service.Output();
  auto renew = std::async(std::launch::async, [&] {
    return testsupport::Curl(
        {"http://127.0.0.1:" + std::to_string(testsupport::ServingPort(service)) +
         "/certificates/renewTlsCert"});
  });
  ASSERT_TRUE(service.WaitForOutput("Will request the TLS certificate")) << service.Output();
  std::this_thread::sleep_for(300ms);

  const auto before = std::chrono::steady_clock::now();
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0) << service.Output();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << service.Output();
  // The caller hears of the failure.
  EXPECT_EQ(renew.get().status, 500);
  EXPECT_NE(service.Output().find("cancelled: the service is stopping"), std::string::npos)
      << service.Output();
}

}  // namespace
}  // namespace orvane
