/*
 * Tests TCPClsChannelHandler, which relays bytes between a "CLS connection" and a local TCP peer
 * that it dials itself. The fixture runs `io_` on its own thread behind a strand, while the test's
 * own sockets live on a separate `blocking_` context and are used with blocking calls. Handle()
 * builds a connected socket pair, hands the strand-side socket to HandleConnection and returns a
 * future that becomes ready when the handler ends. The tests cover a restart of the local peer, a
 * clean end of the CLS side, Close() during traffic and before dialling, and a local peer that is
 * absent.
 */
#include "connector/tcp_handler.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <string>
#include <thread>

#include "support/log/capture.h"

namespace orvane::connector::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;
using testsupport::log::LogCapture;

// The handler between a plain TCP "CLS connection" and a local peer; both
// far ends are blocking sockets of the test.
class TCPHandlerTest : public ::testing::Test {
 protected:
  // The handler dials the port of `local_`, so each local connection it makes shows up at
  // `local_.accept()` on the test thread.
  TCPHandlerTest() : work_(asio::make_work_guard(io_)), strand_(asio::make_strand(io_)) {
    thread_ = std::thread([this] { io_.run(); });
    handler_ = std::make_shared<TCPClsChannelHandler>(
        strand_, "127.0.0.1", local_.local_endpoint().port(), platform::log::Root());
  }
  // Releasing the guard and stopping the context lets `io_.run()` return, so the join does not
  // hang. The thread must be joined before `io_` and the strand are destroyed.
  ~TCPHandlerTest() override {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  // Starts HandleConnection on a fresh CLS connection; `clsPeer_` is its far end.
  std::future<void> Handle() {
    // Port 0 lets the system pick a free loopback port for this one connection.
    tcp::acceptor acceptor(blocking_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // The socket belongs to the strand, so the handler's asynchronous work on it runs on `io_`'s
    // thread. The blocking connect here succeeds before accept because the listening acceptor
    // queues it.
    auto socket = std::make_shared<tcp::socket>(strand_);
    socket->connect(acceptor.local_endpoint());
    clsPeer_ = acceptor.accept();
    // use_future turns the coroutine's completion into a future that tests poll with wait_for. Any
    // exception from HandleConnection would come out of get().
    return asio::co_spawn(strand_, handler_->HandleConnection(platform::stream::FromTcp(socket)),
                          asio::use_future);
  }

  static std::string Read(tcp::socket& socket, std::size_t n) {
    std::string data(n, '\0');
    asio::read(socket, asio::buffer(data));
    return data;
  }
  static void Write(tcp::socket& socket, const std::string& data) {
    asio::write(socket, asio::buffer(data));
  }
  // Blocks until one byte, an end or an error arrives. Only eof or a reset counts as the end, so
  // leftover data or another error gives false.
  static bool SeesEnd(tcp::socket& socket) {
    char byte;
    error_code ec;
    socket.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  // Records log entries so that tests can query them by message and field, as in Values, Count and
  // WaitFor.
  LogCapture log_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::any_io_executor strand_;
  std::thread thread_;
  asio::io_context blocking_;
  // Stands for the local peer. It listens from construction on, so the port is known before the
  // handler is built.
  tcp::acceptor local_{blocking_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  tcp::socket clsPeer_{blocking_};
  std::shared_ptr<TCPClsChannelHandler> handler_;
};

TEST_F(TCPHandlerTest, RelaysBothWaysAcrossARestartOfTheLocalPeer) {
  auto done = Handle();
  {
    tcp::socket first = local_.accept();
    Write(clsPeer_, "one");
    EXPECT_EQ(Read(first, 3), "one");
    Write(first, "ack1");
    EXPECT_EQ(Read(clsPeer_, 4), "ack1");
  }  // the local peer restarts
  // The handler dials again on its own, and traffic in both directions resumes over the new local
  // connection.
  tcp::socket second = local_.accept();
  Write(second, "ack2");
  EXPECT_EQ(Read(clsPeer_, 4), "ack2");
  Write(clsPeer_, "two");
  EXPECT_EQ(Read(second, 3), "two");
  // A zero wait only checks, without blocking, that HandleConnection is still running.
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);  // the CLS side stayed up
  clsPeer_.close();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST_F(TCPHandlerTest, CleanEndOfTheClsSideEndsWithoutError) {
  auto done = Handle();
  tcp::socket local = local_.accept();
  // Half-closing sends eof to the handler, which logs its write-channel exit with error "nil" and
  // then ends the local connection as well.
  clsPeer_.shutdown(tcp::socket::shutdown_send);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(log_.Values("Write channel exit", "error"), std::vector<std::string>{"nil"});
  EXPECT_TRUE(SeesEnd(local));
}

TEST_F(TCPHandlerTest, CloseWhileDataFlowsEndsBothCopies) {
  auto done = Handle();
  tcp::socket local = local_.accept();
  Write(clsPeer_, "data");
  EXPECT_EQ(Read(local, 4), "data");
  handler_->Close();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(log_.Count("Handler closed exit"), 1);
  EXPECT_TRUE(SeesEnd(local));
  EXPECT_TRUE(SeesEnd(clsPeer_));
  // One "Pipe ended" entry is expected per copy direction, and they may arrive after the future is
  // ready, so the test waits for both.
  EXPECT_TRUE(log_.WaitFor("Pipe ended", 2, 5s));
  EXPECT_EQ(log_.Values("Pipe ended", "who").size(), 2u);
}

TEST_F(TCPHandlerTest, NoLocalPeerDropsTheClsConnection) {
  auto port = local_.local_endpoint().port();
  // With the acceptor closed the dial is refused. The port is kept first so that the expected log
  // value can be built from it.
  local_.close();
  auto done = Handle();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(log_.Values("Could not connect locally", "localAddress"),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(port)});
  EXPECT_TRUE(SeesEnd(clsPeer_));
}

TEST_F(TCPHandlerTest, ClosedHandlerEndsAsSoonAsItHasDialled) {
  // Closing before any connection still lets the handler dial, which `local_.accept()` shows, and
  // then it ends both sides at once.
  handler_->Close();
  auto done = Handle();
  tcp::socket local = local_.accept();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(SeesEnd(local));
  EXPECT_TRUE(SeesEnd(clsPeer_));
}

}  // namespace
}  // namespace orvane::connector::testing
