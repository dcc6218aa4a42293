#include "connector/relay.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "connector/multiplex/memory_stream.h"
#include "support/sockets/socket_memory.h"

namespace orvane::connector {
namespace {

using multiplex::testing::MemoryStream;
using namespace std::chrono_literals;

// A copy moves pieces no larger than the destination takes (a multiplex
// stream names half its window), else pieces of kCopyPiece; every byte
// arrives in order.
TEST(CopyTest, PiecesSuitTheDestination) {
  struct Case {
    std::size_t maxWrite;
    int writes;
  };
  constexpr std::size_t kBytes = 300000;
  for (Case c :
       {Case{std::numeric_limits<std::size_t>::max(), 3}, Case{32767, 10}, Case{1000, 300}}) {
    SCOPED_TRACE(c.maxWrite);
    boost::asio::io_context io;
    multiplex::testing::Bytes input(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i) input[i] = static_cast<std::uint8_t>(i * 7);
    MemoryStream from(io, input);
    MemoryStream to(io, {}, 1 << 20, c.maxWrite);
    CopyResult result = multiplex::testing::Run(io, Copy(from, to));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(to.Output(), input);
    EXPECT_EQ(to.Writes(), c.writes);
  }
}

// A copy holds a piece only while bytes move through it: none while its
// source is idle, and none while its destination takes nothing, the bytes
// then waiting in the kernel's buffers; all of them arrive once the far end
// reads again.
TEST(CopyTest, HoldsNoPieceWhileEitherSideWaits) {
  if (!testsupport::SocketMemoryReported())
    GTEST_SKIP() << "the kernel does not tell a socket's room";
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  const tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
  auto connected = [&](tcp::socket& near) {
    tcp::acceptor acceptor(io, loopback);
    near.connect(acceptor.local_endpoint());
    return acceptor.accept();
  };
  tcp::socket in(io), out(io);
  auto from = std::make_shared<tcp::socket>(connected(in));
  auto to = std::make_shared<tcp::socket>(io);
  out = connected(*to);
  auto source = platform::stream::FromTcp(from);
  auto destination = platform::stream::FromTcp(to);
  auto copied = boost::asio::co_spawn(io, Copy(*source, *destination), boost::asio::use_future);
  auto outNow = [] {
    std::vector<std::size_t> seen;
    for (int i = 0; i < 10; ++i) {
      seen.push_back(CountPieces().out);
      std::this_thread::sleep_for(20ms);
    }
    return seen;
  };
  const std::vector<std::size_t> none(10, 0);
  EXPECT_EQ(outNow(), none) << "while the source is idle";

  constexpr std::size_t kBytes = 32 << 20;  // more than every buffer on the way holds
  std::atomic<bool> written{false};
  std::thread writer([&] {
    std::vector<char> bytes(kBytes, 'r');
    boost::asio::write(in, boost::asio::buffer(bytes));
    in.shutdown(tcp::socket::shutdown_send);
    written = true;
  });
  // Until the buffers on the way are full: bytes have reached the far end,
  // and no more come (a slow start, under a sanitizer say, is not that).
  auto arrived = [&] {
    int n = 0;
    ::ioctl(out.native_handle(), FIONREAD, &n);
    return n;
  };
  for (int last = -1, i = 0; i < 100; ++i) {
    const int now = arrived();
    if (now > 0 && now == last) break;
    last = now;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(written) << "the destination took everything";
  EXPECT_EQ(outNow(), none) << "while the destination takes nothing";

  std::vector<char> buffer(1 << 20);
  std::size_t got = 0;
  boost::system::error_code ec;
  while (!ec && got < kBytes) got += out.read_some(boost::asio::buffer(buffer), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(got, kBytes);
  writer.join();
  ASSERT_EQ(copied.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(copied.get().error) << "the source's end ends the copy";
  work.reset();
  runner.join();
}

}  // namespace
}  // namespace orvane::connector
