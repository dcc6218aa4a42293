#include "platform/stream/stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "support/sockets/socket_memory.h"

namespace orvane::platform::stream {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// Spawn completion: a coroutine's exception fails the test run loudly.
void Rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

struct Pair {
  asio::io_context io;
  std::shared_ptr<tcp::socket> ours = std::make_shared<tcp::socket>(io);
  tcp::socket peer{io};
  std::shared_ptr<Stream> stream;

  Pair() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    ours->connect(acceptor.local_endpoint());
    acceptor.accept(peer);
    stream = FromTcp(ours);
  }

  // Runs the io_context until `done` or 10 s; false on the time-out.
  bool RunUntil(const bool& done) {
    io.restart();
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < end) io.run_one_for(20ms);
    return done;
  }
};

TEST(TcpStreamTest, CloseFromAnotherThreadEndsAPendingRead) {
  Pair p;
  bool done = false;
  error_code read_error, write_error;
  asio::co_spawn(
      p.io,
      [&]() -> asio::awaitable<void> {
        std::vector<std::uint8_t> buffer(16);
        co_await p.stream->ReadSome(asio::buffer(buffer), read_error);
        co_await p.stream->Write(asio::buffer(buffer), write_error);
        done = true;
      },
      Rethrow);
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    p.stream->Close();
  });
  EXPECT_TRUE(p.RunUntil(done));
  closer.join();
  EXPECT_TRUE(read_error);
  EXPECT_TRUE(write_error) << "a closed stream must not accept writes";
}

TEST(TcpStreamTest, CancellationEndsAPendingReadAndUnwindsTheCoroutine) {
  Pair p;
  bool done = false;
  bool unwound = false;
  error_code first;
  asio::cancellation_signal stop;
  asio::co_spawn(
      p.io,
      [&]() -> asio::awaitable<void> {
        std::vector<std::uint8_t> buffer(16);
        co_await p.stream->ReadSome(asio::buffer(buffer), first);
        try {
          // A cancelled coroutine does not wait again: its next co_await throws.
          co_await p.stream->ReadSome(asio::buffer(buffer), first);
        } catch (const boost::system::system_error& e) {
          unwound = e.code() == asio::error::operation_aborted;
        }
        done = true;
      },
      asio::bind_cancellation_slot(stop.slot(), Rethrow));
  asio::steady_timer timer(p.io, 50ms);
  timer.async_wait([&](error_code) { stop.emit(asio::cancellation_type::terminal); });
  EXPECT_TRUE(p.RunUntil(done));
  EXPECT_EQ(first, asio::error::operation_aborted);
  EXPECT_TRUE(unwound);
}

TEST(TcpStreamTest, ReadFullGathersPiecesAndReportsAShortEnd) {
  Pair p;
  asio::write(p.peer, asio::buffer(std::string("abc")));
  bool done = false;
  std::string got(5, '\0');
  error_code ec;
  // Reads `got` in full on the stream's io_context; true once it completed.
  auto read_full = [&]() -> bool {
    done = false;
    asio::co_spawn(
        p.io,
        [&]() -> asio::awaitable<void> {
          co_await ReadFull(*p.stream, asio::buffer(got), ec);
          done = true;
        },
        Rethrow);
    return p.RunUntil(done);
  };
  std::thread sender([&] {
    std::this_thread::sleep_for(30ms);
    asio::write(p.peer, asio::buffer(std::string("de")));
  });
  EXPECT_TRUE(read_full());
  sender.join();
  EXPECT_FALSE(ec);
  EXPECT_EQ(got, "abcde");

  p.peer.shutdown(tcp::socket::shutdown_send);
  EXPECT_TRUE(read_full());
  EXPECT_EQ(ec, asio::error::eof);
}

// A copy that holds no buffer while idle waits before it reads: the wait
// ends for bytes and for the end, and the read after a wait that saw the end
// must report it (asio alone would wait for a readiness edge that never comes).
TEST(TcpStreamTest, WaitReadableEndsForBytesAndForTheEndWhichTheNextReadReports) {
  Pair p;
  bool done = false;
  std::vector<std::string> got;
  error_code waitEc, readEc;
  asio::co_spawn(
      p.io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          co_await p.stream->WaitReadable(waitEc);
          if (waitEc) break;
          std::string buffer(16, '\0');
          std::size_t n = co_await p.stream->ReadSome(asio::buffer(buffer), readEc);
          if (readEc) break;
          got.push_back(buffer.substr(0, n));
        }
        done = true;
      },
      Rethrow);
  std::thread peer([&] {
    std::this_thread::sleep_for(30ms);
    asio::write(p.peer, asio::buffer(std::string("xyz")));
    std::this_thread::sleep_for(30ms);
    p.peer.shutdown(tcp::socket::shutdown_send);
  });
  EXPECT_TRUE(p.RunUntil(done)) << "the end was never reported";
  peer.join();
  EXPECT_FALSE(waitEc) << waitEc.message();
  EXPECT_EQ(readEc, asio::error::eof) << readEc.message();
  EXPECT_EQ(got, std::vector<std::string>{"xyz"});
}

// WaitWritable gives the room of a socket that takes bytes at once, and once
// the writes have used up what it knew of the room, waits while the socket
// takes nothing and ends once the peer has read: a relay then holds no bytes
// for a far end that is slow to take them.
TEST(TcpStreamTest, WaitWritableGivesTheRoomAndWaitsWhileThereIsNone) {
  if (!testsupport::SocketMemoryReported())
    GTEST_SKIP() << "the kernel does not tell a socket's room";
  Pair p;
  std::atomic<bool> reading{false};
  std::atomic<bool> stop{false};
  p.peer.non_blocking(true);
  std::thread reader([&] {
    std::vector<char> buffer(1 << 20);
    while (!stop) {
      error_code ignored;
      if (reading) p.peer.read_some(asio::buffer(buffer), ignored);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::size_t room = 0;
  bool writable = false;
  error_code waitEc;
  auto wait = [&] {
    writable = false;
    asio::co_spawn(
        p.io,
        [&]() -> asio::awaitable<void> {
          room = co_await p.stream->WaitWritable(waitEc);
          writable = true;
        },
        Rethrow);
  };
  wait();
  ASSERT_TRUE(p.RunUntil(writable));
  EXPECT_GE(room, 4096u) << "a fresh socket takes a few pages at least";
  EXPECT_LT(room, Stream::kUnknownRoom);

  // A write of more than that room, which goes out as the peer reads: what
  // was known of the room is used up.
  std::vector<char> big(1 << 20, 'x');
  bool wrote = false;
  error_code writeEc;
  reading = true;
  asio::co_spawn(
      p.io,
      [&]() -> asio::awaitable<void> {
        for (std::size_t sent = 0; sent <= room && !writeEc; sent += big.size()) {
          co_await p.stream->Write(asio::buffer(big), writeEc);
        }
        wrote = true;
      },
      Rethrow);
  ASSERT_TRUE(p.RunUntil(wrote));
  ASSERT_FALSE(writeEc) << writeEc.message();

  // Filled until it takes nothing, even after the kernel has moved what it
  // could to the peer's side.
  reading = false;
  auto fill = [&] {
    bool took = false;
    while (::send(p.ours->native_handle(), big.data(), big.size(), MSG_DONTWAIT) > 0) took = true;
    return took;
  };
  do {
    std::this_thread::sleep_for(50ms);
  } while (fill());
  wait();
  p.io.restart();
  p.io.run_for(100ms);
  EXPECT_FALSE(writable) << "the socket took nothing";
  reading = true;
  EXPECT_TRUE(p.RunUntil(writable));
  EXPECT_FALSE(waitEc) << waitEc.message();
  EXPECT_GE(room, 1u);
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace orvane::platform::stream
