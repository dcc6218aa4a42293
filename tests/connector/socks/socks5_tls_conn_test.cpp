#include "connector/socks/socks5_tls_conn.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <vector>

#include "connector/socks/loopback.h"

namespace orvane::connector::socks {
namespace {

using testing::Loopback;
using testing::RunFor;
using Bytes = std::vector<std::uint8_t>;
using asio::ip::tcp;

struct ReadOutcome {
  Bytes data;
  error_code ec;
};

// Reads once with a buffer of `size` bytes.
asio::awaitable<ReadOutcome> ReadOnce(Socks5TLSConn& conn, std::size_t size) {
  ReadOutcome out;
  out.data.resize(size);
  std::size_t n = co_await conn.async_read_some(asio::buffer(out.data),
                                                asio::redirect_error(asio::use_awaitable, out.ec));
  out.data.resize(n);
  co_return out;
}

Bytes Payload(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

struct ReadCase {
  std::string name;
  Bytes wire;                              // what the proxy sends
  std::size_t buffer;                      // our read buffer
  std::vector<Bytes> reads;                // what successive reads deliver
  std::optional<FramingError> then_error;  // how the read after those fails, if it does
};

TEST(Socks5TLSConnTest, ReadsPacketByPacket) {
  const std::vector<ReadCase> cases = {
      {"state byte ignored", {0x01, 0x03, 0x00, 0x05, 1, 2, 3, 4, 5}, 16, {{1, 2, 3, 4, 5}}, {}},
      {"small buffer drains one packet before the next",
       {0x01, 0x01, 0x00, 0x05, 1, 2, 3, 4, 5, 0x01, 0x01, 0x00, 0x02, 6, 7},
       2,
       {{1, 2}, {3, 4}, {5}, {6, 7}},
       {}},
      {"never two packets in one read",
       {0x01, 0x01, 0x00, 0x01, 1, 0x01, 0x01, 0x00, 0x01, 2},
       16,
       {{1}, {2}},
       {}},
      {"empty packets are skipped",
       {0x01, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 9},
       16,
       {{9}},
       {}},
      {"bad version", {0x02, 0x01, 0x00, 0x01, 1}, 16, {}, FramingError::BadHeader},
      {"packet cut short", {0x01, 0x01, 0x00, 0x05, 1, 2}, 16, {}, FramingError::DataRead},
      {"header cut short",
       {0x01, 0x01, 0x00, 0x01, 1, 0x01, 0x01},
       16,
       {{1}},
       FramingError::HeaderRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback net;
    Socks5TLSConn conn(std::move(net.ours));
    asio::write(net.peer, asio::buffer(c.wire));
    if (c.then_error) net.peer.shutdown(tcp::socket::shutdown_send);
    for (const auto& expected : c.reads) {
      auto out = RunFor(net.io, ReadOnce(conn, c.buffer));
      ASSERT_TRUE(out);
      ASSERT_FALSE(out->ec) << out->ec.message();
      EXPECT_EQ(out->data, expected);
    }
    if (c.then_error) {
      auto out = RunFor(net.io, ReadOnce(conn, c.buffer));
      ASSERT_TRUE(out);
      EXPECT_EQ(out->ec, make_error_code(*c.then_error));
    }
  }
}

TEST(Socks5TLSConnTest, FailedReadsKeepTheirCause) {
  Loopback net;
  Socks5TLSConn conn(std::move(net.ours));
  asio::write(net.peer, asio::buffer(Bytes{0x01, 0x01, 0x00, 0x05, 1, 2}));
  net.peer.shutdown(tcp::socket::shutdown_send);
  auto out = RunFor(net.io, ReadOnce(conn, 16));
  ASSERT_TRUE(out);
  EXPECT_EQ(conn.LastReadError(), "Socks5TLSConn: failed to read the data for a framed packet: " +
                                      error_code(asio::error::eof).message());

  Loopback bad;
  Socks5TLSConn bad_conn(std::move(bad.ours));
  asio::write(bad.peer, asio::buffer(Bytes{0x02, 0x03, 0x00, 0x00}));
  out = RunFor(bad.io, ReadOnce(bad_conn, 16));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->ec.message(), "Socks5TLSConn: the read header is no valid");
}

TEST(Socks5TLSConnTest, ZeroSizeReadLeavesTheSocketAlone) {
  Loopback net;
  Socks5TLSConn conn(std::move(net.ours));
  asio::write(net.peer, asio::buffer(Bytes{0x01, 0x01, 0x00, 0x01, 42}));
  auto empty = RunFor(net.io, ReadOnce(conn, 0));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->ec);
  EXPECT_TRUE(empty->data.empty());
  auto next = RunFor(net.io, ReadOnce(conn, 8));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->data, Bytes{42});
}

TEST(Socks5TLSConnTest, ReadDeadlineNowTimesOutAndLeavesTheStreamUsable) {
  Loopback net;
  Socks5TLSConn conn(std::move(net.ours));
  asio::write(net.peer, asio::buffer(Bytes{0x01, 0x01, 0x00, 0x03, 1, 2, 3}));
  auto first = RunFor(net.io, ReadOnce(conn, 1));
  ASSERT_TRUE(first);
  conn.SetReadDeadlineNow(true);
  // Buffered bytes still come; then nothing is waited for.
  auto buffered = RunFor(net.io, ReadOnce(conn, 8));
  ASSERT_TRUE(buffered);
  EXPECT_EQ(buffered->data, (Bytes{2, 3}));
  auto timed_out = RunFor(net.io, ReadOnce(conn, 8));
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->ec, asio::error::timed_out);
  conn.SetReadDeadlineNow(false);
  asio::write(net.peer, asio::buffer(Bytes{0x01, 0x01, 0x00, 0x01, 4}));
  auto later = RunFor(net.io, ReadOnce(conn, 8));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->data, Bytes{4});
}

TEST(Socks5TLSConnTest, CancelledReadOnASilentPeerEnds) {
  Loopback net;
  Socks5TLSConn conn(std::move(net.ours));
  asio::cancellation_signal stop;
  asio::steady_timer timer(net.io, std::chrono::milliseconds(50));
  timer.async_wait([&](error_code) { stop.emit(asio::cancellation_type::terminal); });
  auto out = RunFor(net.io, [&]() -> asio::awaitable<ReadOutcome> {
    ReadOutcome r;
    Bytes buffer(8);
    co_await conn.async_read_some(
        asio::buffer(buffer),
        asio::bind_cancellation_slot(stop.slot(), asio::redirect_error(asio::use_awaitable, r.ec)));
    co_return r;
  }());
  ASSERT_TRUE(out) << "a cancelled read must end";
  EXPECT_EQ(out->ec, asio::error::operation_aborted);
}

TEST(Socks5TLSConnTest, WritesOnePacketPerWriteWithTheCurrentState) {
  Loopback net;
  Socks5TLSConn conn(std::move(net.ours));
  conn.SetState(Socks5TLSState::Connected);
  const Bytes payload = Payload(300);
  auto written = RunFor(net.io, [&]() -> asio::awaitable<std::size_t> {
    co_return co_await conn.async_write_some(asio::buffer(payload), asio::use_awaitable);
  }());
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 300u);
  Bytes wire(304);
  asio::read(net.peer, asio::buffer(wire));
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4), (Bytes{0x01, 0x03, 0x01, 0x2C}));
  EXPECT_EQ(Bytes(wire.begin() + 4, wire.end()), payload);
}

TEST(Socks5TLSConnTest, OversizedWriteGoesOutInBoundedPackets) {
  Loopback net;
  Socks5TLSConn conn(std::move(net.ours));
  const Bytes payload = Payload(70000);
  auto written = RunFor(net.io, [&]() -> asio::awaitable<std::size_t> {
    // async_write loops over async_write_some: every packet stays within 16 bits.
    co_return co_await asio::async_write(conn, asio::buffer(payload), asio::use_awaitable);
  }());
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, payload.size());
  Bytes received;
  std::vector<std::size_t> sizes;
  while (received.size() < payload.size()) {
    std::uint8_t header[4];
    asio::read(net.peer, asio::buffer(header));
    ASSERT_EQ(header[0], 0x01);
    ASSERT_EQ(header[1], 0x01);
    std::size_t size = header[2] << 8 | header[3];
    sizes.push_back(size);
    std::size_t at = received.size();
    received.resize(at + size);
    asio::read(net.peer, asio::buffer(received.data() + at, size));
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{65535, 70000 - 65535}));
  EXPECT_EQ(received, payload);
}

}  // namespace
}  // namespace orvane::connector::socks
