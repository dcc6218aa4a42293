// Test plumbing for sessions: the far-side peer (tests/support/muxpeer), an
// io_context on two threads, and waiting for coroutines from the test.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connector/multiplex/echo.h"
#include "connector/multiplex/session.h"
#include "support/log/capture.h"
#include "support/muxpeer/mux_peer.h"
#include "support/process/process.h"

namespace orvane::connector::multiplex::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

using testsupport::muxpeer::MuxPeer;

class Io {
 public:
  Io();
  ~Io();
  asio::io_context io;
  asio::any_io_executor NewStrand() { return asio::make_strand(io); }

  // Runs `coro` on `strand` and waits for its result; fails the test on time-out.
  template <class T>
  T Await(const asio::any_io_executor& strand, asio::awaitable<T> coro,
          std::chrono::milliseconds timeout = 60s) {
    auto future = asio::co_spawn(strand, std::move(coro), asio::use_future);
    if (future.wait_for(timeout) != std::future_status::ready) {
      throw std::runtime_error("a coroutine did not end in time");
    }
    return future.get();
  }

 private:
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// A TCP connection to `port` on 127.0.0.1 whose socket runs on `strand`, as
// a platform Stream.
std::shared_ptr<platform::stream::Stream> Dial(const asio::any_io_executor& strand,
                                               std::uint16_t port);

// Pseudo-random bytes to send and compare with their echo.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed);

// Accepts `count` streams and echoes each on a task of its own.
asio::awaitable<void> AcceptAndEcho(std::shared_ptr<Session> session, int count);
// Writes `data` on `stream` while reading the echo back; true when the echo
// equals what was sent.
asio::awaitable<bool> RoundTrip(std::shared_ptr<Stream> stream, std::vector<std::uint8_t> data);
// Reads exactly `n` bytes (fewer when the stream fails; `err` says why).
asio::awaitable<std::vector<std::uint8_t>> ReadN(std::shared_ptr<Stream> stream, std::size_t n,
                                                 MuxError& err);

// A client session with the Python peer on the far side.
class SessionTest : public ::testing::Test {
 protected:
  // Connects to the peer, starts a client session and exchanges the start
  // SETTINGS.
  void Connect(Config config = {}) {
    strand_ = io_.NewStrand();
    Start(Dial(strand_, peer_.Port()), std::move(config));
  }
  // The same over a transport on `strand_`.
  void Start(std::shared_ptr<platform::stream::Stream> transport, Config config) {
    session_ = Client(std::move(transport), std::move(config));
    ASSERT_TRUE(peer_.Wait("CONNECTED"));
    MuxError err = Await(session_->SendSettings(true));
    ASSERT_FALSE(err) << err.Text();
  }

  template <class T>
  T Await(asio::awaitable<T> coro, std::chrono::milliseconds timeout = 60s) {
    return io_.Await(strand_, std::move(coro), timeout);
  }

  std::shared_ptr<Stream> Open(const std::string& clsType = "TCP") {
    auto open = [](std::shared_ptr<Session> session, std::string clsType,
                   MuxError& err) -> asio::awaitable<std::shared_ptr<Stream>> {
      co_return co_await session->OpenStream(clsType, "cls1", "orv1", true, err);
    };
    MuxError err;
    auto stream = Await(open(session_, clsType, err));
    EXPECT_FALSE(err) << err.Text();
    return stream;
  }

  std::shared_ptr<Stream> Accept() {
    auto accept = [](std::shared_ptr<Session> session) -> asio::awaitable<std::shared_ptr<Stream>> {
      MuxError err;
      co_return co_await session->AcceptStream(err);
    };
    return Await(accept(session_), 20s);
  }

  MuxError WaitDeath() { return Await(session_->Wait(), 20s); }

  // Ends the session before the io_context goes.
  void TearDown() override {
    if (!session_) return;
    session_->Close();
    WaitDeath();
  }

  testsupport::log::LogCapture logs_;
  MuxPeer peer_;
  Io io_;
  asio::any_io_executor strand_;
  std::shared_ptr<Session> session_;
};

}  // namespace orvane::connector::multiplex::testing
