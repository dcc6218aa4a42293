#include "server_fixture.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace orvane::control::restapi::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// Every line of text is logged at Info level under the context field ctx=controlChannel.
Server::LogFunc Log() {
  return [log = platform::log::Root().With({{"ctx", "controlChannel"}})](std::string_view text) {
    log.Info(text);
  };
}

ServerFixture::ServerFixture() {
  for (int i = 0; i < 2; ++i) {
    // The work guard keeps io_.run from returning while io_ has nothing queued, so both threads
    // stay ready until io_.stop in the destructor.
    threads_.emplace_back([this] {
      auto work = asio::make_work_guard(io_);
      io_.run();
    });
  }
}

ServerFixture::~ServerFixture() {
  // served_ is valid only after Run started Serve and nothing has taken its result yet; stopping
  // first makes Serve return before the I/O threads go away.
  if (served_.valid()) {
    StopAndWait();
  }
  io_.stop();
  for (auto& t : threads_) t.join();
}

void ServerFixture::Build(platform::http::Handler handler, ServerLimits limits) {
  server_ = std::make_unique<Server>(io_.get_executor(), Log(), limits);
  server_->Host = "127.0.0.1";
  server_->Port = 0;
  server_->SetHandler(std::move(handler));
}

void ServerFixture::Start(platform::http::Handler handler, ServerLimits limits) {
  Build(std::move(handler), limits);
  Run();
}

void ServerFixture::Run() {
  // Listen returns an error object that tests false on success; on failure the assertion returns
  // from Run early, Serve is never started and served_ stays invalid.
  ASSERT_FALSE(server_->Listen());
  served_ = std::async(std::launch::async, [this] { return server_->Serve(); });
}

bool ServerFixture::WaitServed(std::chrono::seconds timeout) {
  return served_.wait_for(timeout) == std::future_status::ready;
}

bool ServerFixture::StopAndWait(std::chrono::seconds timeout) {
  server_->OnStopSignal();
  const bool ended = WaitServed(timeout);
  // get is called only once the result is ready, so it never blocks; it also leaves served_
  // invalid, so the destructor does not stop the server a second time.
  if (ended) served_.get();
  return ended;
}

std::string ServerFixture::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_->Port) + path;
}

CurlAnswer ServerFixture::Curl(std::vector<std::string> args) const {
  return testsupport::Curl(args);
}

tcp::socket ServerFixture::Connect() {
  tcp::socket socket(io_);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_->Port)});
  return socket;
}

std::string ServerFixture::Exchange(const std::string& bytes, std::chrono::seconds timeout) {
  tcp::socket socket = Connect();
  // SO_RCVTIMEO bounds each blocking receive, so the read below ends at the timeout if the server
  // never closes.
  timeval limit{static_cast<time_t>(timeout.count()), 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  boost::system::error_code ec;
  // Write and read errors go into ec and are ignored: a refused or cut connection simply yields
  // the bytes that did arrive.
  asio::write(socket, asio::buffer(bytes), ec);
  std::string received;
  // Reads until end of file, a reset or the receive timeout, whichever comes first.
  asio::read(socket, asio::dynamic_buffer(received), ec);
  return received;
}

}  // namespace orvane::control::restapi::testing
