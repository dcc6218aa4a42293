#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/detached.hpp>

#include "connector/multiplex/fixture.h"
#include "connector/multiplex/stream_adapter.h"

namespace orvane::connector::multiplex::testing {
namespace {

TEST_F(SessionTest, ManyStreamsBothWays) {
  Connect();
  constexpr int kStreams = 12;
  constexpr std::size_t kBytes = 200000;  // three windows and more each way
  asio::co_spawn(strand_, AcceptAndEcho(session_, kStreams), asio::detached);
  peer_.Send(R"({"op":"open","count":12,"bytes":200000})");
  std::vector<std::shared_ptr<Stream>> ours;
  for (int i = 0; i < kStreams; ++i) ours.push_back(Open());
  for (int i = 0; i < kStreams; ++i) EXPECT_EQ(ours[i]->Id(), 3u + 2 * i);
  std::vector<std::future<bool>> trips;
  for (int i = 0; i < kStreams; ++i) {
    trips.push_back(
        asio::co_spawn(strand_, RoundTrip(ours[i], Pattern(kBytes, i)), asio::use_future));
  }
  int good = 0;
  for (auto& trip : trips) {
    if (trip.wait_for(60s) == std::future_status::ready && trip.get()) ++good;
  }
  EXPECT_EQ(good, kStreams);
  for (int id = 2; id < 2 + 2 * kStreams; id += 2) {
    EXPECT_TRUE(peer_.Wait("DONE " + std::to_string(id) + " ok")) << peer_.Output().substr(0, 4000);
  }
  EXPECT_EQ(peer_.Count("VIOLATION"), 0) << peer_.Output();
  EXPECT_EQ(peer_.Count("RX OPEN 3 flags=1 TCP/cls1/orv1 linked=0"), 1);
}

// Writes `data` on a task of its own; the future gives the bytes written and the error.
std::future<std::pair<std::size_t, MuxError>> WriteInBackground(std::shared_ptr<Stream> stream,
                                                                std::size_t bytes) {
  auto write = [](std::shared_ptr<Stream> stream,
                  std::size_t bytes) -> asio::awaitable<std::pair<std::size_t, MuxError>> {
    auto data = Pattern(bytes, 7);
    MuxError err;
    std::size_t n = co_await stream->Write(asio::buffer(data), err);
    co_return std::pair(n, err);
  };
  return asio::co_spawn(stream->Executor(), write(stream, bytes), asio::use_future);
}

TEST_F(SessionTest, ResetsFromBothSides) {
  Connect();
  auto ours = Open();
  ours->Close();
  ours->Close();
  ASSERT_TRUE(peer_.Wait("RX CLOSE 3 code=4"));
  for (int i = 0; i < 100 && !ours->Closed(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(ours->Closed());
  MuxError err;
  auto data = Pattern(10, 1);
  EXPECT_EQ(Await(ours->Write(asio::buffer(data), err)), 0u);
  EXPECT_EQ(err.Text(), "stream closed");
  EXPECT_EQ(err.Code(), ErrCodeStreamClosed);

  peer_.Send(R"({"op":"open","count":1,"bytes":5})");
  auto theirs = Accept();
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->Id(), 2u);
  EXPECT_EQ(theirs->ClsType() + "|" + theirs->UserId() + "|" + theirs->DeviceId(), "TCP|u1|d1");
  peer_.Send(R"({"op":"reset","id":2,"code":9})");
  // The bytes sent before the reset are still read, then the peer's error.
  auto got = Await(ReadN(theirs, 6, err));
  EXPECT_EQ(got.size(), 5u);
  EXPECT_EQ(err.Text(), "stream reset by peer with remote error code: 9");
  EXPECT_EQ(err.Code(), 9u);
  EXPECT_EQ(Await(theirs->Write(asio::buffer(data), err)), 0u);
  EXPECT_EQ(err.Code(), 9u);
  // No CLOSE goes back for a peer reset, but a later Close still sends one.
  theirs->Close();
  ASSERT_TRUE(peer_.Wait("RX CLOSE 2 code=4"));
  EXPECT_EQ(peer_.Count("RX CLOSE 2"), 1);
}

TEST_F(SessionTest, CloseWhileWriteWaitsForWindow) {
  Connect();
  peer_.Send(R"({"op":"echo","on":false})");
  auto stream = Open();
  auto writing = WriteInBackground(stream, 100000);
  // One window's worth goes out, then the write waits.
  EXPECT_EQ(writing.wait_for(500ms), std::future_status::timeout);
  stream->Close();
  ASSERT_EQ(writing.wait_for(10s), std::future_status::ready);
  auto [written, err] = writing.get();
  EXPECT_EQ(written, 65535u);
  EXPECT_EQ(err.Text(), "stream closed");
  ASSERT_TRUE(peer_.Wait("RX CLOSE 3 code=4"));
  EXPECT_EQ(peer_.Status(3), "");  // the peer forgot it on the CLOSE
}

// A write that finds only a few bytes of window waits for a quarter of the
// window (16,383 of 65,535) instead of sending those bytes as a frame; one
// that finds enough for its rest sends it at once.
TEST_F(SessionTest, AWriteWaitsForAQuarterWindowRatherThanSendingAFewBytes) {
  Connect();
  peer_.Send(R"({"op":"echo","on":false})");
  // Window updates written raw: the peer itself would give back only what
  // it consumed, and it consumes nothing while it does not echo.
  auto windowUpdate = [&](std::uint32_t id, std::uint32_t increment) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%08x%08x", id, increment);
    peer_.Send(R"({"op":"raw","hex":"01000480)" + std::string(hex) + R"("})");
  };
  auto received = [&](std::uint32_t id) {
    std::string status = peer_.Status(id);
    return status.substr(0, status.find(' '));
  };
  auto receivedStays = [&](std::uint32_t id, const std::string& expected) {
    std::this_thread::sleep_for(300ms);  // time for a frame that should not come
    return received(id) == expected;
  };
  auto receivedReaches = [&](std::uint32_t id, const std::string& expected) {
    for (int i = 0; i < 100 && received(id) != expected; ++i) std::this_thread::sleep_for(50ms);
    return received(id) == expected;
  };

  auto stream = Open();
  ASSERT_EQ(WriteInBackground(stream, 65534).get().first, 65534u);  // 1 byte of window left
  auto writing = WriteInBackground(stream, 32767);
  EXPECT_TRUE(receivedReaches(3, "received=65534"));
  EXPECT_TRUE(receivedStays(3, "received=65534"));
  windowUpdate(3, 16381);  // 16,382 in all: still short of a quarter
  EXPECT_TRUE(receivedStays(3, "received=65534"));
  windowUpdate(3, 1);
  EXPECT_TRUE(receivedReaches(3, "received=81917")) << received(3);
  windowUpdate(3, 16384);
  ASSERT_EQ(writing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(writing.get().first, 32767u);
  EXPECT_TRUE(receivedReaches(3, "received=98301")) << received(3);

  // 100,000 bytes: a frame of the whole window, then the rest of 34,465 once
  // a window update of 40,000 came.
  auto second = Open();
  auto large = WriteInBackground(second, 100000);
  EXPECT_TRUE(receivedReaches(5, "received=65535"));
  EXPECT_EQ(large.wait_for(300ms), std::future_status::timeout);
  windowUpdate(5, 40000);
  ASSERT_EQ(large.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(large.get().first, 100000u);
  EXPECT_TRUE(receivedReaches(5, "received=100000")) << received(5);
}

TEST_F(SessionTest, WindowsAreExhaustedAndRefilled) {
  Connect();
  peer_.Send(R"({"op":"echo","on":false})");
  auto before = Open();
  ASSERT_TRUE(peer_.Wait("RX OPEN 3"));
  // A new window from the peer applies to streams opened from now on only;
  // a SETTINGS without the window entry keeps it.
  peer_.Send(R"({"op":"settings","window":32768})");
  peer_.Send(R"({"op":"settings"})");
  ASSERT_TRUE(peer_.Wait("RX SETTINGS flags=2"));
  for (int i = 0; i < 100 && peer_.Count("RX SETTINGS flags=2") < 2; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  auto after = Open();
  auto first = WriteInBackground(before, 100000);
  auto second = WriteInBackground(after, 100000);
  auto received = [&](std::uint32_t id) {
    std::string status;
    for (int i = 0; i < 200; ++i) {
      status = peer_.Status(id);
      if (status.find("received=0 ") == std::string::npos &&
          first.wait_for(0s) == std::future_status::timeout) {
        std::this_thread::sleep_for(100ms);  // let the sender run into its window
        return peer_.Status(id);
      }
      std::this_thread::sleep_for(20ms);
    }
    return status;
  };
  EXPECT_EQ(received(3).substr(0, 15), "received=65535 ");
  EXPECT_EQ(received(5).substr(0, 15), "received=32768 ");
  // A relay's pieces into each are half its window.
  EXPECT_EQ(AsPlatformStream(before)->MaxWrite(), 32767u);
  EXPECT_EQ(AsPlatformStream(after)->MaxWrite(), 16384u);
  // Echoing consumes the bytes and gives the window back: both writes end.
  auto read = [](std::shared_ptr<Stream> stream) -> asio::awaitable<std::vector<std::uint8_t>> {
    MuxError err;
    co_return co_await ReadN(stream, 100000, err);
  };
  auto echoedBefore = asio::co_spawn(strand_, read(before), asio::use_future);
  auto echoedAfter = asio::co_spawn(strand_, read(after), asio::use_future);
  peer_.Send(R"({"op":"echo","on":true})");
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(first.get().first, 100000u);
  EXPECT_EQ(second.get().first, 100000u);
  ASSERT_EQ(echoedBefore.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(echoedAfter.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(echoedBefore.get(), Pattern(100000, 7));
  EXPECT_EQ(echoedAfter.get(), Pattern(100000, 7));
  EXPECT_EQ(peer_.Count("VIOLATION"), 0) << peer_.Output().substr(0, 3000);
}

// Reads give their window back once it adds up to 8 KiB, so that the peer's
// window does not fall apart into small pieces (and its frames with it).
TEST_F(SessionTest, SmallReadsGiveTheirWindowBackTogether) {
  Connect();
  peer_.Send(R"({"op":"open","count":1,"bytes":0})");
  auto theirs = Accept();
  ASSERT_TRUE(theirs);
  // A window update is written before the OPEN of a stream opened after it.
  auto windowAfter = [&](std::size_t bytes, const std::string& opened) {
    peer_.Send(R"({"op":"send","id":2,"bytes":)" + std::to_string(bytes) + "}");
    MuxError err;
    EXPECT_EQ(Await(ReadN(theirs, bytes, err)).size(), bytes) << err.Text();
    Open();
    EXPECT_TRUE(peer_.Wait("RX OPEN " + opened));
    std::string status = peer_.Status(2);
    return status.substr(status.find("window="));
  };
  EXPECT_EQ(windowAfter(8000, "3"), "window=57535");
  EXPECT_EQ(windowAfter(192, "5"), "window=65535");
}

// A relay waits for its stream's bytes without a buffer: the wait ends when
// bytes come or the stream fails.
TEST_F(SessionTest, WaitReadableEndsWithBytesOrTheReset) {
  Connect();
  peer_.Send(R"({"op":"open","count":2,"bytes":0})");
  auto first = Accept();
  auto second = Accept();
  ASSERT_TRUE(first && second);
  auto wait = [](std::shared_ptr<Stream> stream) -> asio::awaitable<bool> {
    co_await stream->WaitReadable();
    co_return true;
  };
  auto bytes = asio::co_spawn(strand_, wait(first), asio::use_future);
  auto reset = asio::co_spawn(strand_, wait(second), asio::use_future);
  EXPECT_EQ(bytes.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(reset.wait_for(0ms), std::future_status::timeout);
  peer_.Send(R"({"op":"send","id":2,"bytes":10})");
  peer_.Send(R"({"op":"reset","id":4,"code":5})");
  ASSERT_EQ(bytes.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(reset.wait_for(10s), std::future_status::ready);
  MuxError err;
  EXPECT_EQ(Await(ReadN(first, 10, err)).size(), 10u) << err.Text();
  Await(ReadN(second, 1, err));
  EXPECT_EQ(err.Text(), "stream reset by peer with remote error code: 5");
}

TEST_F(SessionTest, PeerOverflowingTheWindowGetsTheStreamReset) {
  Connect();
  peer_.Send(R"({"op":"open","count":1,"bytes":0})");
  auto stream = Accept();
  ASSERT_TRUE(stream);
  peer_.Send(R"({"op":"flood","id":2,"bytes":65535})");
  peer_.Send(R"({"op":"flood","id":2,"bytes":1})");
  ASSERT_TRUE(peer_.Wait("RX CLOSE 2 code=3"));
  MuxError err;
  EXPECT_EQ(Await(ReadN(stream, 70000, err)).size(), 65536u);
  EXPECT_EQ(err.Text(), "flow control violated");
  EXPECT_EQ(err.Code(), ErrCodeFlowControl);
  // DATA after the reset is absorbed without another CLOSE; the session lives.
  peer_.Send(R"({"op":"flood","id":2,"bytes":10})");
  peer_.Send(R"({"op":"ping","value":77})");
  ASSERT_TRUE(peer_.Wait("RX PING flags=1 value=77"));
  EXPECT_EQ(peer_.Count("RX CLOSE 2"), 1);
}

TEST_F(SessionTest, PingsBothWays) {
  Config config;
  config.PingInterval = 150ms;
  config.PingAckTimeout = 5s;
  Connect(config);
  peer_.Send(R"({"op":"ping","value":1234567890123})");
  ASSERT_TRUE(peer_.Wait("RX PING flags=1 value=1234567890123"));
  for (int i = 0; i < 200 && peer_.Count("RX PING flags=0") < 3; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(peer_.Count("RX PING flags=0"), 3);
  // A peer that stops answering is given up once an answer is overdue.
  peer_.Send(R"({"op":"ackpings","on":false})");
  MuxError cause = WaitDeath();
  EXPECT_EQ(cause.Text(), "ping ack timeout");
  EXPECT_EQ(cause.Code(), 0u);
  ASSERT_TRUE(peer_.Wait("EOF"));
}

TEST_F(SessionTest, StartSettingsFromThePeerResetsStreams) {
  std::atomic<int> handlerRuns{0};
  Config config;
  config.StartSettingsHandler = [&handlerRuns]() -> asio::awaitable<void> {
    ++handlerRuns;
    co_return;
  };
  Connect(config);
  auto first = Open();
  auto second = Open();
  EXPECT_EQ(second->Id(), 5u);
  peer_.Send(R"({"op":"settings","window":65535,"start":true})");
  MuxError err;
  std::vector<std::uint8_t> one(1);
  EXPECT_EQ(Await(first->Read(asio::buffer(one), err)), 0u);
  EXPECT_EQ(err.Text(), "stream closed");
  // Ids go on, odd, and the first start SETTINGS runs no handler.
  EXPECT_EQ(Open()->Id(), 7u);
  EXPECT_EQ(handlerRuns.load(), 0);
  peer_.Send(R"({"op":"settings","window":65535,"start":true})");
  for (int i = 0; i < 100 && handlerRuns.load() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(handlerRuns.load(), 1);
  EXPECT_EQ(
      logs_.Count("Received an additional start settings frame. Resend a start settings frame"), 1);
  // No CLOSE frames went out for the streams the SETTINGS closed.
  EXPECT_EQ(peer_.Count("RX CLOSE"), 0);
  EXPECT_TRUE(peer_.Wait("RX SETTINGS flags=3"));
}

TEST_F(SessionTest, NtpAndInfo) {
  Connect();
  MuxError err = Await(session_->SendNtp({0x1b, 0x00, 0x01}, false));
  ASSERT_FALSE(err);
  ASSERT_TRUE(peer_.Wait("RX NTP flags=0 1b0001"));
  err = Await(session_->SendInfo("TCP", "cls1", "orv1", "", true, false));
  ASSERT_FALSE(err);
  ASSERT_TRUE(peer_.Wait("RX INFO flags=1 TCP/cls1/orv1/"));
  peer_.Send(R"({"op":"ntp","hex":"24020304","ack":true})");
  peer_.Send(R"({"op":"raw","hex":"010008a0000000000154015501560150"})");
  bool ack = false;
  auto wait = [](std::shared_ptr<Session> session, std::chrono::milliseconds timeout, bool& ack,
                 MuxError& err) -> asio::awaitable<std::vector<std::uint8_t>> {
    co_return co_await session->WaitNtp(timeout, ack, err);
  };
  auto packet = Await(wait(session_, 10s, ack, err));
  EXPECT_FALSE(err);
  EXPECT_TRUE(ack);
  EXPECT_EQ(packet, (std::vector<std::uint8_t>{0x24, 0x02, 0x03, 0x04}));
  EXPECT_TRUE(logs_.WaitFor("Ignore Info frame"));
  Await(wait(session_, 100ms, ack, err));
  EXPECT_EQ(err.Text(), "Timeout");
}

TEST_F(SessionTest, EndsOnceWithItsFirstCause) {
  Connect();
  auto stream = Open();
  // The peer has read all we sent: its close is a clean end, not a reset.
  ASSERT_TRUE(peer_.Wait("RX OPEN 3"));
  peer_.Send(R"({"op":"close"})");
  MuxError cause = WaitDeath();
  EXPECT_EQ(cause.Text(), "read EOF from remote peer");
  EXPECT_EQ(cause.Code(), ErrCodePeerEOF);
  EXPECT_EQ(session_->Close().Text(), "session closed");
  EXPECT_TRUE(Await(session_->Wait()).Is(ErrPeerEOF()));
  MuxError err;
  std::vector<std::uint8_t> one(1);
  Await(stream->Read(asio::buffer(one), err));
  EXPECT_EQ(err.Text(), "session closed");
  // Nothing opens on a dead session.
  auto open = [](std::shared_ptr<Session> session,
                 MuxError& err) -> asio::awaitable<std::shared_ptr<Stream>> {
    co_return co_await session->OpenStream("TCP", "a", "b", true, err);
  };
  EXPECT_EQ(Await(open(session_, err)), nullptr);
  EXPECT_EQ(err.Text(), "session closed");
  EXPECT_EQ(Await(session_->SendNtp({1}, false)).Text(), "session closed");
}

TEST_F(SessionTest, CloseEndsTheSession) {
  Connect();
  EXPECT_FALSE(session_->Close());
  EXPECT_EQ(session_->Close().Text(), "session closed");
  EXPECT_EQ(WaitDeath().Text(), "session closed");
  Await(session_->Dead());
  ASSERT_TRUE(peer_.Wait("EOF"));
}

// Faults of the wire the session survives or dies of, as the peer sends them.
TEST_F(SessionTest, FramesFromAFaultyPeer) {
  Connect();
  // A second OPEN of a live id is refused and leaves the first stream alone.
  peer_.Send(R"({"op":"open","count":1,"bytes":3})");
  auto stream = Accept();
  ASSERT_TRUE(stream);
  peer_.Send(R"({"op":"raw","hex":"0100061100000002014101420143"})");
  ASSERT_TRUE(peer_.Wait("RX CLOSE 2 code=1"));
  MuxError err;
  EXPECT_EQ(Await(ReadN(stream, 3, err)).size(), 3u);
  EXPECT_FALSE(err);
  // An OPEN whose id has the top bit set is ignored.
  peer_.Send(R"({"op":"raw","hex":"0100061180000002014101420143"})");
  peer_.Send(R"({"op":"ping","value":5})");
  ASSERT_TRUE(peer_.Wait("RX PING flags=1 value=5"));
  // SETTINGS and PING acks nobody asked for cannot hold up the reader.
  std::string acks;
  for (int i = 0; i < 50; ++i)
    acks +=
        "0100004200000000"
        "01000861000000000000000000000000";
  peer_.Send(R"({"op":"raw","hex":")" + acks + R"("})");
  peer_.Send(R"({"op":"ping","value":6})");
  ASSERT_TRUE(peer_.Wait("RX PING flags=1 value=6"));
  // A string running past the OPEN's length is a frame size error.
  peer_.Send(R"({"op":"raw","hex":"0100061100000010 0a4101420143"})");
  MuxError cause = WaitDeath();
  EXPECT_EQ(cause.Code(), ErrCodeFrameSize);
  EXPECT_EQ(cause.Text(), "illegal OPEN frame length: 0x6");
}

TEST_F(SessionTest, ProtocolErrorsEndTheSessionWithCode1) {
  Connect();
  peer_.Send(R"({"op":"raw","hex":"0100048000000007 00000000"})");
  MuxError cause = WaitDeath();
  EXPECT_EQ(cause.Code(), ErrCodeProtocol);
  EXPECT_EQ(cause.Text(), "WNDINC increment must not be zero, got: 0");
}

TEST_F(SessionTest, HugeWindowsDoNotStallWrites) {
  Connect();
  peer_.Send(R"({"op":"echo","on":false})");
  auto stream = Open();
  peer_.Send(R"({"op":"raw","hex":"0100048000000003 80000000"})");
  peer_.Send(R"({"op":"raw","hex":"0100048000000003 80000000"})");
  peer_.Send(R"({"op":"ping","value":8})");
  ASSERT_TRUE(peer_.Wait("RX PING flags=1 value=8"));
  auto writing = WriteInBackground(stream, 300000);
  ASSERT_EQ(writing.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(writing.get().first, 300000u);
  // The same for a window of 2^32 - 1 announced in SETTINGS.
  peer_.Send(R"({"op":"settings","window":4294967295})");
  ASSERT_TRUE(peer_.Wait("RX SETTINGS flags=2"));
  auto wide = Open();
  auto second = WriteInBackground(wide, 300000);
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(second.get().first, 300000u);
}

TEST_F(SessionTest, PeerStreamsAreCappedAndTheAcceptQueueBounded) {
  Config config;
  config.MaxPeerStreams = 4;
  config.AcceptBacklog = 2;
  Connect(config);
  peer_.Send(R"({"op":"open","count":3,"bytes":0})");
  // The third waits one pause for the full accept queue, then is refused.
  ASSERT_TRUE(peer_.Wait("RX CLOSE 6 code=9"));
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(Accept());
  peer_.Send(R"({"op":"open","count":3,"bytes":0})");
  ASSERT_TRUE(peer_.Wait("RX CLOSE 12 code=9"));
  EXPECT_EQ(peer_.Count("RX CLOSE"), 2);  // 8 and 10 fill the cap of 4 with 2 and 4
}

// The peer stops reading: our writer stalls on the transport, and still
// nothing that is not a write waits for it.
TEST_F(SessionTest, PeerThatStopsReading) {
  Config config;
  config.WriteFrameQueueDepth = 2;
  Connect(config);
  peer_.Send(R"({"op":"settings","window":2147483647})");
  ASSERT_TRUE(peer_.Wait("RX SETTINGS flags=2"));
  peer_.Send(R"({"op":"open","count":1,"bytes":0})");
  auto theirs = Accept();
  peer_.Send(R"({"op":"echo","on":false})");
  peer_.Send(R"({"op":"pause"})");
  auto bulk = Open();
  auto writing = WriteInBackground(bulk, 24 << 20);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(writing.wait_for(0s), std::future_status::timeout);
  // The reader still delivers what the peer sends.
  peer_.Send(R"({"op":"send","id":2,"bytes":1000})");
  MuxError err;
  EXPECT_EQ(Await(ReadN(theirs, 1000, err), 10s).size(), 1000u);
  // Opening waits for room in the write queue rather than losing the OPEN.
  std::vector<std::future<std::shared_ptr<Stream>>> opening;
  for (int i = 0; i < 3; ++i) {
    auto open = [](std::shared_ptr<Session> session) -> asio::awaitable<std::shared_ptr<Stream>> {
      MuxError err;
      co_return co_await session->OpenStream("TCP", "late", "x", true, err);
    };
    opening.push_back(asio::co_spawn(strand_, open(session_), asio::use_future));
  }
  // Closing a stream never waits for the writer.
  theirs->Close();
  peer_.Send(R"({"op":"resume"})");
  ASSERT_EQ(writing.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(writing.get().first, std::size_t{24} << 20);
  for (auto& open : opening) {
    ASSERT_EQ(open.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(open.get());
  }
  EXPECT_TRUE(peer_.Wait("RX CLOSE 2 code=4"));
  for (int i = 0; i < 200 && peer_.Count("late/x") < 3; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(peer_.Count("TCP/late/x"), 3);
  EXPECT_EQ(logs_.Count("Session dies"), 0);
}

// A stream removed 5 s after its local reset takes only itself out of the
// table, not a later stream that got the same id (the peer may open one
// again after a start SETTINGS has emptied the table).
TEST_F(SessionTest, DelayedRemovalKeepsALaterStreamOfTheSameId) {
  Connect();
  peer_.Send(R"({"op":"open","count":1,"bytes":0})");
  auto old = Accept();
  ASSERT_TRUE(old);
  old->Close();
  ASSERT_TRUE(peer_.Wait("RX CLOSE 2 code=4"));
  peer_.Send(R"({"op":"settings","window":65535,"start":true})");
  ASSERT_TRUE(peer_.Wait("RX SETTINGS flags=3"));
  peer_.Send(
      R"({"op":"frame","version":1,"type":1,"flags":1,"id":2,"hex":"03544350027531026431"})");
  auto again = Accept();
  ASSERT_TRUE(again);
  ASSERT_EQ(again->Id(), 2u);
  std::this_thread::sleep_for(5500ms);
  // Still in the table: bytes for it reach it.
  peer_.Send(R"({"op":"flood","id":2,"bytes":10})");
  MuxError err;
  EXPECT_EQ(Await(ReadN(again, 10, err), 10s).size(), 10u) << err.Text();
}

}  // namespace
}  // namespace orvane::connector::multiplex::testing
