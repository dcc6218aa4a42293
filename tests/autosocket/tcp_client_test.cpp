#include "autosocket/tcp_client.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "autosocket/dial.h"
#include "support/log/capture.h"

namespace orvane::autosocket {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;
using testsupport::log::LogCapture;

// A client running on a strand of an io_context thread; the local peer is a
// blocking acceptor on the test's own thread.
class TCPClientTest : public ::testing::Test {
 protected:
  TCPClientTest() : work_(asio::make_work_guard(io_)), strand_(asio::make_strand(io_)) {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TCPClientTest() override {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  // Runs `op` on the strand and waits for it (bounded, so a hang fails).
  template <class T>
  T Run(asio::awaitable<T> op) {
    auto future = asio::co_spawn(strand_, std::move(op), asio::use_future);
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }

  std::shared_ptr<TCPClient> DialPeer() {
    error_code ec;
    auto client = Run(TCPClient::DialTCP(strand_, peer_.local_endpoint(), ec));
    EXPECT_FALSE(ec) << ec.message();
    return client;
  }

  std::string ReadFrom(TCPClient& client) {
    return Run([&]() -> asio::awaitable<std::string> {
      char buffer[64];
      error_code ec;
      auto n = co_await client.Read(asio::buffer(buffer), ec);
      co_return ec ? "error: " + ec.message() : std::string(buffer, n);
    }());
  }

  error_code WriteTo(TCPClient& client, std::string text) {
    return Run([&]() -> asio::awaitable<error_code> {
      error_code ec;
      co_await client.WriteAll(asio::buffer(text), ec);
      co_return ec;
    }());
  }

  static void Reset(tcp::socket& socket) {
    socket.set_option(asio::socket_base::linger(true, 0));
    socket.close();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::any_io_executor strand_;
  std::thread thread_;
  asio::io_context blocking_;
  tcp::acceptor peer_{blocking_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

TEST(JoinHostPort, BracketsIPv6Literals) {
  EXPECT_EQ(JoinHostPort("fd00::1", 1080), "[fd00::1]:1080");
  EXPECT_EQ(JoinHostPort("192.168.137.2", 1080), "192.168.137.2:1080");
  EXPECT_EQ(JoinHostPort("localhost", 0), "localhost:0");
}

TEST_F(TCPClientTest, ErrorTexts) {
  EXPECT_EQ(error_code(ClientError::kMaxRetries).message(), "ErrMaxRetries");
  EXPECT_EQ(error_code(ClientError::kClosed).message(), "ErrErrClosed");
  EXPECT_EQ(error_code(7, ClientErrorCategory()).message(), "unknown error");
}

TEST_F(TCPClientTest, ReadFollowsARestartingPeer) {
  auto client = DialPeer();
  {
    tcp::socket first = peer_.accept();
    asio::write(first, asio::buffer(std::string("one")));
  }  // the peer goes away between two messages
  EXPECT_EQ(ReadFrom(*client), "one");
  auto next = std::async([&] {
    tcp::socket second = peer_.accept();
    asio::write(second, asio::buffer(std::string("two")));
    return second;
  });
  EXPECT_EQ(ReadFrom(*client), "two");
  EXPECT_EQ(client->GetStatus(), Status::kConnected);
  next.get();
}

// A relay waits for its local peer without a buffer: the wait ends when bytes
// come and leaves them to the read; when the peer goes away meanwhile, the
// read after the wait follows it to the restarted peer (asio would not report
// that end a second time, and a read of the old connection would hang).
TEST_F(TCPClientTest, WaitReadableLeavesBytesAndEndsToTheRead) {
  auto client = DialPeer();
  tcp::socket first = peer_.accept();
  auto wait = [&] {
    return asio::co_spawn(
        strand_,
        [&]() -> asio::awaitable<error_code> {
          error_code ec;
          co_await client->WaitReadable(ec);
          co_return ec;
        },
        asio::use_future);
  };
  auto waiting = wait();
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);  // nothing came yet
  asio::write(first, asio::buffer(std::string("one")));
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(ReadFrom(*client), "one");

  waiting = wait();
  first.close();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  auto next = std::async([&] {
    tcp::socket second = peer_.accept();
    asio::write(second, asio::buffer(std::string("two")));
    return second;
  });
  EXPECT_EQ(ReadFrom(*client), "two");
  EXPECT_EQ(client->GetStatus(), Status::kConnected);
  next.get();
}

TEST_F(TCPClientTest, WriteToAVanishedPeerIsSentAgainWhole) {
  auto client = DialPeer();
  tcp::socket first = peer_.accept();
  Reset(first);
  std::this_thread::sleep_for(50ms);  // let the reset arrive
  auto next = std::async([&] {
    tcp::socket second = peer_.accept();
    std::string got(5, '\0');
    asio::read(second, asio::buffer(got));
    return got;
  });
  EXPECT_FALSE(WriteTo(*client, "hello"));
  EXPECT_EQ(next.get(), "hello");
}

TEST_F(TCPClientTest, ExhaustedOrClosedClientFailsAtOnce) {
  auto client = DialPeer();
  tcp::socket accepted = peer_.accept();
  client->SetMaxRetries(0);
  EXPECT_EQ(ReadFrom(*client), "error: ErrMaxRetries");
  EXPECT_EQ(WriteTo(*client, "x"), ClientError::kMaxRetries);

  client->SetMaxRetries(10);
  client->Close();
  EXPECT_EQ(ReadFrom(*client), "error: ErrErrClosed");
  EXPECT_EQ(WriteTo(*client, "x"), ClientError::kClosed);
  char byte;
  error_code ec;
  asio::read(accepted, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);  // the connection itself was closed
}

TEST_F(TCPClientTest, RefusedRedialEndsTheRead) {
  auto client = DialPeer();
  tcp::socket first = peer_.accept();
  peer_.close();
  Reset(first);
  EXPECT_EQ(ReadFrom(*client), "error: " + error_code(asio::error::connection_refused).message());
}

// A read logs a failed redial and its used-up rounds; a write tells of
// neither beyond its error.
TEST_F(TCPClientTest, OnlyAReadLogsAFailedRedialOrUsedUpRounds) {
  using Lines = std::vector<std::string>;
  LogCapture log;
  auto client = DialPeer();
  tcp::socket first = peer_.accept();
  auto linesOf = [&](auto step) {
    auto before = log.Lines().size();
    step();
    auto lines = log.Lines();
    return Lines(lines.begin() + before, lines.end());
  };

  client->SetMaxRetries(0);
  EXPECT_EQ(linesOf([&] { EXPECT_EQ(ReadFrom(*client), "error: ErrMaxRetries"); }),
            Lines{"After read err ctx=autosocket err=ErrMaxRetries"});
  EXPECT_EQ(linesOf([&] { EXPECT_EQ(WriteTo(*client, "x"), ClientError::kMaxRetries); }), Lines{});

  client->SetMaxRetries(10);
  peer_.close();
  Reset(first);
  const auto reset = error_code(asio::error::connection_reset).message();
  const auto refused = error_code(asio::error::connection_refused).message();
  EXPECT_EQ(linesOf([&] { ReadFrom(*client); }),
            (Lines{"Read with err ctx=autosocket err=" + reset,
                   "After reconnect with err ctx=autosocket err=" + refused}));
  // The read left the client broken: the write starts with a redial.
  EXPECT_EQ(linesOf([&] { EXPECT_EQ(WriteTo(*client, "x"), asio::error::connection_refused); }),
            Lines{});
}

// A listener whose accept queue is full drops new SYNs, so a redial to it
// hangs until its time limit, or until Close.
class StalledRedialTest : public TCPClientTest {
 protected:
  void StallPeer() {
    client_ = DialPeer();
    first_ = peer_.accept();
    peer_.listen(0);
    filler_.connect(peer_.local_endpoint());  // takes the one queue slot
    Reset(first_);
  }
  std::shared_ptr<TCPClient> client_;
  tcp::socket first_{blocking_};
  tcp::socket filler_{blocking_};
};

TEST_F(StalledRedialTest, RedialHasATimeLimit) {
  StallPeer();
  client_->SetDialTimeout(200ms);
  EXPECT_EQ(ReadFrom(*client_), "error: " + error_code(asio::error::timed_out).message());
  EXPECT_EQ(client_->GetStatus(), Status::kBroken);
}

TEST_F(StalledRedialTest, CloseDuringRedialIsFinal) {
  StallPeer();
  auto read = asio::co_spawn(
      strand_,
      [&]() -> asio::awaitable<error_code> {
        char buffer[8];
        error_code ec;
        co_await client_->Read(asio::buffer(buffer), ec);
        co_return ec;
      },
      asio::use_future);
  std::this_thread::sleep_for(100ms);  // the read is now redialling
  client_->Close();
  ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(read.get(), ClientError::kClosed);
  EXPECT_EQ(client_->GetStatus(), Status::kClosed);
}

}  // namespace
}  // namespace orvane::autosocket
