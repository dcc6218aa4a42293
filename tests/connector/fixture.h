// An io_context with a few threads, a Connector on it and the captured log:
// what every connector test starts from.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connector/config.h"
#include "connector/connector.h"
#include "crypto/brainpool/tls_context.h"
#include "support/log/capture.h"

namespace orvane::connector::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using testsupport::log::LogCapture;

class ConnectorTest : public ::testing::Test {
 protected:
  ConnectorTest();
  ~ConnectorTest() override;

  // A plain channel towards the gateway proxy at 127.0.0.1:`smgwPort`.
  static ClsChannelConfig PlainChannel(const std::string& name, int smgwPort,
                                       std::vector<std::int32_t> retries = {60});
  // A client TLS context with a brainpoolP384r1 certificate of its own; the
  // groups default to the gateway link's order, the hook to accept-all.
  static std::shared_ptr<asio::ssl::context> ClientTls(crypto::brainpool::VerifyPeer hook = {},
                                                       std::vector<std::uint16_t> groups = {
                                                           26, 27, 28, 23, 24, 25});
  // Runs ShutDown on another thread; false when it did not return in `bound`.
  bool ShutDownWithin(std::chrono::milliseconds bound);
  // A loopback port on which nothing listens.
  static int RefusedPort();

  LogCapture log_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::unique_ptr<Connector> connector_;
  bool shutDown_ = false;
};

}  // namespace orvane::connector::testing
