// The gateway framing under TLS: a TlsWire with Socks5TLSConn on one end of a
// loopback pair, the test's blocking socket on the other.
#include "connector/socks/socks5_tls_conn.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/uio.h>

#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connector/socks/loopback.h"

namespace orvane::connector::socks {
namespace {

namespace asio = boost::asio;
using platform::stream::TlsWire;
using testing::Loopback;
using Bytes = std::vector<std::uint8_t>;
using asio::ip::tcp;

// Our end of the pair with the framing on it.
struct Framed {
  Loopback net;
  Socks5TLSConn* framing;
  TlsWire wire;

  Framed() : Framed(std::make_unique<Socks5TLSConn>()) {}
  explicit Framed(std::unique_ptr<Socks5TLSConn> owned)
      : framing(owned.get()), wire(net.ours, std::move(owned)) {
    net.ours.non_blocking(true);
  }

  void Await(short events) {
    pollfd fd{net.ours.native_handle(), events, 0};
    ASSERT_EQ(::poll(&fd, 1, 10000), 1) << "the socket never became ready";
  }

  // One read of up to `size` bytes, waiting while the socket has nothing.
  TlsWire::Result ReadOnce(std::size_t size, Bytes& out) {
    out.resize(size);
    for (;;) {
      TlsWire::Result r = wire.Read(out.data(), size);
      if (r.ec != asio::error::would_block) {
        out.resize(r.bytes);
        return r;
      }
      Await(POLLIN);
      if (::testing::Test::HasFatalFailure()) return r;
    }
  }

  // Writes all of `data` as SocketTls does: a full socket is waited for, the
  // pending bytes are sent and the same call is made again.
  void WriteAll(const Bytes& data) {
    std::size_t at = 0;
    while (at < data.size()) {
      TlsWire::Result r = wire.Write(data.data() + at, data.size() - at);
      if (!r.ec) {
        at += r.bytes;
        continue;
      }
      ASSERT_EQ(r.ec, asio::error::would_block) << r.ec.message();
      Await(POLLOUT);
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      auto pending = wire.PendingWrite();
      iovec parts[2];
      for (int i = 0; i < 2; ++i) {
        parts[i] = {const_cast<void*>(pending[i].data()), pending[i].size()};
      }
      ssize_t n = ::writev(net.ours.native_handle(), parts, 2);
      wire.Sent(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
  }
};

Bytes Payload(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

// Reads packets from the test's end until `total` payload bytes came.
struct Received {
  Bytes payload;
  std::vector<std::size_t> sizes;
  Bytes states;
};
Received ReadPackets(tcp::socket& peer, std::size_t total) {
  Received got;
  while (got.payload.size() < total) {
    std::uint8_t header[4];
    asio::read(peer, asio::buffer(header));
    EXPECT_EQ(header[0], 0x01);
    got.states.push_back(header[1]);
    std::size_t size = header[2] << 8 | header[3];
    got.sizes.push_back(size);
    std::size_t at = got.payload.size();
    got.payload.resize(at + size);
    asio::read(peer, asio::buffer(got.payload.data() + at, size));
  }
  return got;
}

struct ReadCase {
  std::string name;
  Bytes wire;                              // what the proxy sends
  std::size_t buffer;                      // our read buffer
  std::vector<Bytes> reads;                // what successive reads deliver
  std::optional<FramingError> then_error;  // how the read after those fails, if it does
  std::string text;                        // and its text
};

TEST(Socks5TLSConnTest, ReadsPacketByPacket) {
  const std::string eof = error_code(asio::error::eof).message();
  const std::vector<ReadCase> cases = {
      {"state byte ignored",
       {0x01, 0x03, 0x00, 0x05, 1, 2, 3, 4, 5},
       16,
       {{1, 2, 3, 4, 5}},
       {},
       {}},
      {"small buffer drains one packet before the next",
       {0x01, 0x01, 0x00, 0x05, 1, 2, 3, 4, 5, 0x01, 0x01, 0x00, 0x02, 6, 7},
       2,
       {{1, 2}, {3, 4}, {5}, {6, 7}},
       {},
       {}},
      {"never two packets in one read",
       {0x01, 0x01, 0x00, 0x01, 1, 0x01, 0x01, 0x00, 0x01, 2},
       16,
       {{1}, {2}},
       {},
       {}},
      {"empty packets are skipped",
       {0x01, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 9},
       16,
       {{9}},
       {},
       {}},
      {"bad version",
       {0x02, 0x01, 0x00, 0x01, 1},
       16,
       {},
       FramingError::BadHeader,
       "Socks5TLSConn: the read header is no valid"},
      {"packet cut short",
       {0x01, 0x01, 0x00, 0x05, 1, 2},
       16,
       {{1, 2}},
       FramingError::DataRead,
       "Socks5TLSConn: failed to read the data for a framed packet: " + eof},
      {"header cut short",
       {0x01, 0x01, 0x00, 0x01, 1, 0x01, 0x01},
       16,
       {{1}},
       FramingError::HeaderRead,
       "Socks5TLSConn: failed to read the header for a framed packet: " + eof},
      {"closed between packets",
       {0x01, 0x01, 0x00, 0x01, 1},
       16,
       {{1}},
       FramingError::HeaderRead,
       "Socks5TLSConn: failed to read the header for a framed packet: " + eof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Framed framed;
    asio::write(framed.net.peer, asio::buffer(c.wire));
    if (c.then_error) framed.net.peer.shutdown(tcp::socket::shutdown_send);
    Bytes got;
    for (const auto& expected : c.reads) {
      auto r = framed.ReadOnce(c.buffer, got);
      ASSERT_FALSE(r.ec) << r.ec.message();
      EXPECT_EQ(got, expected);
    }
    if (c.then_error) {
      auto r = framed.ReadOnce(c.buffer, got);
      EXPECT_EQ(r.ec, make_error_code(*c.then_error));
      EXPECT_EQ(framed.framing->ErrorText(r.ec), c.text);
    }
  }
}

TEST(Socks5TLSConnTest, ReadDeadlineNowLeavesTheNextPacketOnTheSocket) {
  Framed framed;
  asio::write(framed.net.peer, asio::buffer(Bytes{0x01, 0x01, 0x00, 0x03, 1, 2, 3}));
  Bytes got;
  ASSERT_FALSE(framed.ReadOnce(1, got).ec);
  // A packet begun is delivered to its end; then nothing is waited for, and
  // a packet that has arrived meanwhile stays where it is.
  framed.framing->SetReadDeadlineNow(true);
  auto begun = framed.ReadOnce(8, got);
  ASSERT_FALSE(begun.ec);
  EXPECT_EQ(got, (Bytes{2, 3}));
  asio::write(framed.net.peer, asio::buffer(Bytes{0x01, 0x01, 0x00, 0x01, 4}));
  EXPECT_EQ(framed.ReadOnce(8, got).ec, asio::error::timed_out);
  framed.framing->SetReadDeadlineNow(false);
  auto later = framed.ReadOnce(8, got);
  ASSERT_FALSE(later.ec) << later.ec.message();
  EXPECT_EQ(got, Bytes{4});
}

TEST(Socks5TLSConnTest, WritesOnePacketPerWriteWithTheCurrentState) {
  Framed framed;
  framed.framing->SetState(Socks5TLSState::Connected);
  const Bytes payload = Payload(300);
  auto written = framed.wire.Write(payload.data(), payload.size());
  ASSERT_FALSE(written.ec);
  EXPECT_EQ(written.bytes, 300u);
  Bytes wire(304);
  asio::read(framed.net.peer, asio::buffer(wire));
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4), (Bytes{0x01, 0x03, 0x01, 0x2C}));
  EXPECT_EQ(Bytes(wire.begin() + 4, wire.end()), payload);
}

TEST(Socks5TLSConnTest, WritesThroughAFullSocketStayInBoundedPackets) {
  Framed framed;
  framed.net.ours.set_option(asio::socket_base::send_buffer_size(4096));
  const Bytes payload = Payload(300000);
  Received got;
  // The test's end reads slowly, so that writes find the socket full often,
  // also in the middle of a header.
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = ReadPackets(framed.net.peer, payload.size());
  });
  framed.WriteAll(payload);
  reader.join();
  EXPECT_EQ(got.sizes, (std::vector<std::size_t>{65535, 65535, 65535, 65535, 37860}));
  EXPECT_TRUE(got.payload == payload);
}

TEST(Socks5TLSConnTest, AHeldFlightLeavesInOnePacketPerRecordSizedPiece) {
  Framed framed;
  framed.wire.HoldFlight(true);
  const Bytes records = Payload(100 + 20000 + 50);
  std::size_t at = 0;
  for (std::size_t size : {100, 20000, 50}) {
    auto r = framed.wire.Write(records.data() + at, size);
    ASSERT_FALSE(r.ec);
    EXPECT_EQ(r.bytes, size);
    at += size;
  }
  framed.wire.HoldFlight(false);
  Bytes flight = framed.wire.TakeFlight();
  EXPECT_TRUE(framed.wire.TakeFlight().empty());
  asio::write(framed.net.ours, asio::buffer(flight));
  Received got = ReadPackets(framed.net.peer, records.size());
  EXPECT_EQ(got.sizes, (std::vector<std::size_t>{TlsWire::kFlightPacket, 20150 - 17408}));
  EXPECT_EQ(got.states, (Bytes{1, 1}));
  EXPECT_TRUE(got.payload == records);
}

}  // namespace
}  // namespace orvane::connector::socks
