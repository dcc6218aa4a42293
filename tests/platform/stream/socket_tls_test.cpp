// SocketTls against asio's own TLS server stream, on a context run by several
// threads (where a lost readiness edge would hang a wait).
#include "platform/stream/socket_tls.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "support/tls/certs.h"

namespace orvane::platform::stream {
namespace {

namespace ssl = asio::ssl;
using asio::ip::tcp;
using namespace std::chrono_literals;

using ServerStream = ssl::stream<tcp::socket>;

// A connected pair: our client on a strand of a three-thread context, asio's
// server stream on the other end (handshake done on both).
struct SocketTlsTest : ::testing::Test {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> threads;
  ssl::context serverContext{ssl::context::tlsv12_server};
  ssl::context clientContext{ssl::context::tlsv12_client};
  std::shared_ptr<SocketTls> client;
  int clientFd = -1;
  std::shared_ptr<ServerStream> server;

  void SetUp() override {
    auto key = support::tls::MakeEcKey("prime256v1");
    auto cert = support::tls::MakeCertificate(key.get(), {});
    SSL_CTX_use_certificate(serverContext.native_handle(), cert.get());
    SSL_CTX_use_PrivateKey(serverContext.native_handle(), key.get());
    SSL_CTX_set_options(clientContext.native_handle(), SSL_OP_NO_RENEGOTIATION);
    clientContext.set_verify_mode(ssl::verify_none);
    for (int i = 0; i < 3; ++i) threads.emplace_back([this] { io.run(); });

    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto strand = asio::make_strand(io);
    tcp::socket ours(strand);
    // Small kernel buffers: writes find the socket full again and again.
    ours.open(tcp::v4());
    ours.set_option(asio::socket_base::send_buffer_size(4096));
    ours.set_option(asio::socket_base::receive_buffer_size(4096));
    ours.connect(acceptor.local_endpoint());
    clientFd = ours.native_handle();
    server = std::make_shared<ServerStream>(acceptor.accept(asio::make_strand(io)), serverContext);
    client = std::make_shared<SocketTls>(std::move(ours), clientContext);

    auto serverDone = std::async([this] { server->handshake(ssl::stream_base::server); });
    error_code ec;
    Run(client->Executor(), [&]() -> asio::awaitable<void> { co_await client->Handshake(ec); });
    serverDone.get();
    ASSERT_FALSE(ec) << ec.message();
  }

  void TearDown() override {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }

  // Runs `body` on `executor` and waits for it (at most 60 s).
  template <class Body>
  void Run(asio::any_io_executor executor, Body body) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    asio::co_spawn(executor, body(), [done](std::exception_ptr e) {
      if (e) {
        done->set_exception(e);
      } else {
        done->set_value();
      }
    });
    ASSERT_EQ(finished.wait_for(60s), std::future_status::ready);
    finished.get();
  }
};

std::vector<char> Pattern(std::size_t size) {
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  return bytes;
}

TEST_F(SocketTlsTest, ManyMegabytesBothWaysWhileThePeerEchoes) {
  const std::vector<char> sent = Pattern(8 << 20);
  // The peer echoes in small pieces, so both directions back up.
  asio::co_spawn(
      server->get_executor(),
      [server = server]() -> asio::awaitable<void> {
        std::vector<char> buffer(3000);
        error_code ec;
        for (;;) {
          std::size_t n = co_await server->async_read_some(
              asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return;
          co_await asio::async_write(*server, asio::buffer(buffer.data(), n),
                                     asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return;
        }
      },
      [](std::exception_ptr) {});

  std::vector<char> received;
  error_code writeEc, readEc;
  auto writer = std::async([&] {
    Run(client->Executor(),
        [&]() -> asio::awaitable<void> { co_await client->Write(asio::buffer(sent), writeEc); });
  });
  Run(client->Executor(), [&]() -> asio::awaitable<void> {
    std::vector<char> buffer(32 * 1024);
    while (received.size() < sent.size()) {
      std::size_t n = co_await client->ReadSome(asio::buffer(buffer), readEc);
      if (readEc) co_return;
      received.insert(received.end(), buffer.begin(), buffer.begin() + n);
    }
  });
  writer.get();
  EXPECT_FALSE(writeEc) << writeEc.message();
  EXPECT_FALSE(readEc) << readEc.message();
  EXPECT_TRUE(received == sent);
}

// A write of several records asks the kernel to hold all but the last for
// the next: once the write is done, the kernel holds none of it back (the
// peer's window has room for all).
TEST_F(SocketTlsTest, AWriteOfSeveralRecordsLeavesNothingHeldInTheKernel) {
  for (std::size_t size : {16385u, 32768u, 40000u}) {
    const std::vector<char> sent = Pattern(size);
    auto received = std::async([this, size] {
      std::vector<char> bytes(size);
      asio::read(*server, asio::buffer(bytes));
      return bytes;
    });
    error_code ec;
    Run(client->Executor(),
        [&]() -> asio::awaitable<void> { co_await client->Write(asio::buffer(sent), ec); });
    ASSERT_FALSE(ec) << ec.message();
    int unsent = -1;
    if (ioctl(clientFd, SIOCOUTQNSD, &unsent) != 0) {
      // User-mode emulators (qemu-arm) pass this ioctl on to no kernel.
      GTEST_SKIP() << "the kernel's count of unsent bytes cannot be read here: "
                   << std::strerror(errno);
    }
    EXPECT_EQ(unsent, 0) << size;
    ASSERT_EQ(received.wait_for(60s), std::future_status::ready) << size;
    EXPECT_TRUE(received.get() == sent) << size;
  }
}

// A copy that holds no buffer while idle waits before it reads: the wait
// must end for bytes OpenSSL already holds (the socket is empty then), for
// bytes that come later, and for the end of the stream.
TEST_F(SocketTlsTest, WaitReadableSeesHeldBytesLaterBytesAndTheEnd) {
  const std::vector<char> record = Pattern(3000);
  asio::write(*server, asio::buffer(record));
  error_code ec;
  std::vector<char> got;
  Run(client->Executor(), [&]() -> asio::awaitable<void> {
    std::vector<char> buffer(1000);
    while (got.size() < record.size()) {
      co_await client->WaitReadable(ec);
      if (ec) co_return;
      std::size_t n = co_await client->ReadSome(asio::buffer(buffer), ec);
      if (ec) co_return;
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
  });
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(got == record);

  auto later = std::async([this] {
    std::this_thread::sleep_for(50ms);
    asio::write(*server, asio::buffer("x", 1));
    std::this_thread::sleep_for(50ms);
    server->lowest_layer().close();
  });
  error_code readEc;
  Run(client->Executor(), [&]() -> asio::awaitable<void> {
    std::vector<char> buffer(64);
    co_await client->WaitReadable(ec);
    if (ec) co_return;
    co_await client->ReadSome(asio::buffer(buffer), readEc);
    if (readEc) co_return;
    co_await client->WaitReadable(ec);
    if (ec) co_return;
    co_await client->ReadSome(asio::buffer(buffer), readEc);
  });
  later.get();
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(readEc, ssl::error::stream_truncated) << readEc.message();
}

// The ends of the stream as asio::ssl::stream tells them.
TEST_F(SocketTlsTest, ACloseNotifyIsTheEndOfTheStream) {
  auto shutdown = std::async([this] {
    error_code ignored;
    server->shutdown(ignored);  // sends close_notify, then waits for ours
  });
  error_code ec;
  Run(client->Executor(), [&]() -> asio::awaitable<void> {
    std::vector<char> buffer(64);
    co_await client->ReadSome(asio::buffer(buffer), ec);
    error_code answer;
    co_await client->SendCloseNotify(answer);
  });
  shutdown.get();
  EXPECT_EQ(ec, asio::error::eof) << ec.message();
}

TEST_F(SocketTlsTest, ATcpCloseWithoutCloseNotifyIsATruncatedStream) {
  server->lowest_layer().close();
  error_code ec;
  Run(client->Executor(), [&]() -> asio::awaitable<void> {
    std::vector<char> buffer(64);
    co_await client->ReadSome(asio::buffer(buffer), ec);
  });
  EXPECT_EQ(ec, ssl::error::stream_truncated) << ec.message();
}

// A read takes all the records that have arrived, and the end behind them
// comes with the next read (a wait before it returns at once), for either
// way the peer ends: with close_notify (true) or a TCP close.
struct SocketTlsEndTest : SocketTlsTest, ::testing::WithParamInterface<bool> {};

TEST_P(SocketTlsEndTest, AReadTakesTheRecordsThatArrivedAndTheNextTheEnd) {
  const bool closeNotify = GetParam();
  const std::vector<char> record = Pattern(300);
  std::vector<char> sent;
  for (int i = 0; i < 3; ++i) {
    asio::write(*server, asio::buffer(record));  // a record each
    sent.insert(sent.end(), record.begin(), record.end());
  }
  std::future<void> shutdown;
  if (closeNotify) {
    shutdown = std::async([this] {
      error_code ignored;
      server->shutdown(ignored);  // sends close_notify, then waits for ours
    });
  } else {
    server->lowest_layer().close();
  }
  std::this_thread::sleep_for(50ms);  // the end arrives behind the records
  std::vector<char> buffer(64 * 1024);
  std::size_t first = 0, second = 1;
  error_code firstEc, waitEc, endEc;
  Run(client->Executor(), [&]() -> asio::awaitable<void> {
    first = co_await client->ReadSome(asio::buffer(buffer), firstEc);
    co_await client->WaitReadable(waitEc);
    second = co_await client->ReadSome(asio::buffer(buffer.data() + first, 64), endEc);
    if (closeNotify) {
      error_code answer;
      co_await client->SendCloseNotify(answer);
    }
  });
  if (shutdown.valid()) shutdown.get();
  EXPECT_FALSE(firstEc) << firstEc.message();
  ASSERT_EQ(first, sent.size());
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), buffer.begin()));
  EXPECT_FALSE(waitEc) << waitEc.message();
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(endEc,
            closeNotify ? error_code(asio::error::eof) : error_code(ssl::error::stream_truncated))
      << endEc.message();
}

INSTANTIATE_TEST_SUITE_P(Ends, SocketTlsEndTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CloseNotify" : "TcpClose"; });

TEST_F(SocketTlsTest, CloseFromAnotherThreadEndsAPendingReadAndWrite) {
  error_code readEc, writeEc;
  const std::vector<char> big = Pattern(4 << 20);  // the peer never reads: the write waits
  auto reader = std::async([&] {
    Run(client->Executor(), [&]() -> asio::awaitable<void> {
      std::vector<char> buffer(64);
      co_await client->ReadSome(asio::buffer(buffer), readEc);
    });
  });
  auto writer = std::async([&] {
    Run(client->Executor(),
        [&]() -> asio::awaitable<void> { co_await client->Write(asio::buffer(big), writeEc); });
  });
  std::this_thread::sleep_for(100ms);
  client->Close();
  reader.get();
  writer.get();
  // operation_aborted for a wait the close found pending; a read that only
  // started after it fails on the closed socket.
  EXPECT_TRUE(readEc) << "the read ended without an error";
  EXPECT_TRUE(writeEc) << "the write ended without an error";
}

}  // namespace
}  // namespace orvane::platform::stream
