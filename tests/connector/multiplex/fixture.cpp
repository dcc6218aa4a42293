/*
 * Helpers for multiplex session tests. Io runs one io_context on two threads, kept alive by a work
 * guard until destruction. Dial opens a blocking loopback TCP connection and wraps it as a
 * platform stream. Pattern returns reproducible bytes from a seed. AcceptAndEcho, ReadN and
 * RoundTrip are coroutines that accept streams and echo them, read an exact byte count, or send
 * data and check that the same bytes come back.
 */
#include "connector/multiplex/fixture.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <random>
#include <sstream>

#include "platform/stream/stream.h"

namespace orvane::connector::multiplex::testing {

Io::Io() : work_(asio::make_work_guard(io)) {
  // With two threads, handlers can run concurrently unless they share a strand.
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io.run(); });
}

Io::~Io() {
  // Dropping the guard and then calling stop makes both run calls return even with work still
  // pending, so the joins finish.
  work_.reset();
  io.stop();
  for (auto& thread : threads_) thread.join();
}

std::shared_ptr<platform::stream::Stream> Dial(const asio::any_io_executor& strand,
                                               std::uint16_t port) {
  auto socket = std::make_shared<tcp::socket>(strand);
  socket->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Disabling Nagle sends small frames at once instead of holding them back.
  socket->set_option(tcp::no_delay(true));
  return platform::stream::FromTcp(socket);
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

asio::awaitable<void> AcceptAndEcho(std::shared_ptr<Session> session, int count) {
  for (int i = 0; i < count; ++i) {
    MuxError err;
    auto stream = co_await session->AcceptStream(err);
    // An accept error ends the loop early, so fewer than `count` streams may be echoed.
    if (err) co_return;
    asio::co_spawn(stream->Executor(), Echo(stream), asio::detached);
  }
}

asio::awaitable<std::vector<std::uint8_t>> ReadN(std::shared_ptr<Stream> stream, std::size_t n,
                                                 MuxError& err) {
  std::vector<std::uint8_t> got(n);
  std::size_t at = 0;
  while (at < n) {
    at += co_await stream->Read(asio::buffer(got.data() + at, n - at), err);
    if (err) break;
  }
  // On error the vector shrinks to the bytes actually read, so the caller sees a short result. In
  // RoundTrip that short result compares unequal to the data.
  got.resize(at);
  co_return got;
}

asio::awaitable<bool> RoundTrip(std::shared_ptr<Stream> stream, std::vector<std::uint8_t> data) {
  // The writer keeps its own copy: it may still be ending when the echo is in.
  auto writer = [](std::shared_ptr<Stream> stream,
                   std::shared_ptr<const std::vector<std::uint8_t>> data) -> asio::awaitable<void> {
    MuxError err;
    co_await stream->Write(asio::buffer(*data), err);
  };
  // The detached writer owns its own copy of the data, so the bytes stay valid even if RoundTrip
  // returns first.
  auto sending = writer(stream, std::make_shared<const std::vector<std::uint8_t>>(data));
  asio::co_spawn(stream->Executor(), std::move(sending), asio::detached);
  MuxError err;
  auto echoed = co_await ReadN(stream, data.size(), err);
  co_return echoed == data;
}

}  // namespace orvane::connector::multiplex::testing
