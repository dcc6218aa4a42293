// A control-channel server on 127.0.0.1 with port 0 around a handler of the
// test's own, and the clients the tests use against it: curl, and raw TCP
// for what curl cannot send.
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

#include "control/restapi/server.h"
#include "support/curl/curl.h"
#include "support/log/capture.h"

namespace orvane::control::restapi::testing {

// The control channel's log as the entry point makes it.
Server::LogFunc Log();

using testsupport::CurlAnswer;

class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture();
  ~ServerFixture() override;

  // A server for 127.0.0.1:0 around `handler`, not yet listening.
  void Build(platform::http::Handler handler, ServerLimits limits = {});
  // Listens and serves on a thread of its own.
  void Run();
  // Builds and runs.
  void Start(platform::http::Handler handler, ServerLimits limits = {});
  // Signals a stop and waits (generously) for Serve to return.
  bool StopAndWait(std::chrono::seconds timeout = std::chrono::seconds(20));
  bool WaitServed(std::chrono::seconds timeout);

  std::string Url(const std::string& path) const;
  // Runs curl with `args` (the URL among them).
  CurlAnswer Curl(std::vector<std::string> args) const;
  // Connects to the server without sending anything.
  boost::asio::ip::tcp::socket Connect();
  // Sends `bytes` and reads until the server closes or `timeout` passes.
  std::string Exchange(const std::string& bytes,
                       std::chrono::seconds timeout = std::chrono::seconds(20));

  testsupport::log::LogCapture log_;
  boost::asio::io_context io_;
  std::unique_ptr<Server> server_;
  std::future<platform::error::Error> served_;

 private:
  std::vector<std::thread> threads_;
};

}  // namespace orvane::control::restapi::testing
