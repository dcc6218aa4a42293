// A transport whose writes never end (a peer that stopped reading, with the
// TCP buffers full) while its frames keep coming: the reader must go on
// without waiting for the writer, and must not queue without bound.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>

#include "connector/multiplex/memory_stream.h"
#include "connector/multiplex/session.h"
#include "connector/multiplex/stream.h"
#include "support/log/capture.h"

namespace orvane::connector::multiplex::testing {
namespace {

// Reads hand out `input` in pieces of `piece` bytes; writes wait until Close.
class StalledStream final : public platform::stream::Stream {
 public:
  StalledStream(asio::io_context& io, Bytes input, std::size_t piece)
      : io_(io),
        input_(io, std::move(input), piece),
        closed_(io, asio::steady_timer::time_point::max()) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer,
                                        platform::stream::error_code& ec) override {
    co_return co_await input_.ReadSome(buffer, ec);
  }
  asio::awaitable<void> Write(asio::const_buffer, platform::stream::error_code& ec) override {
    ++writes_;
    co_await closed_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  void Close() override {
    asio::post(io_, [this] { closed_.cancel(); });
  }
  asio::any_io_executor Executor() override { return io_.get_executor(); }

  int Writes() const { return writes_; }
  std::size_t Consumed() const { return input_.Consumed(); }

 private:
  asio::io_context& io_;
  MemoryStream input_;
  asio::steady_timer closed_;
  int writes_ = 0;
};

// An OPEN of stream `id` with the identity strings "T", "u", "d".
constexpr std::size_t kOpenSize = 14;
std::string OpenFrame(std::uint32_t id) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "01000610%08x", id);
  return std::string(hex) + "015401750164";
}

TEST(StalledWriterTest, RefusalsBeyondTheControlLaneGoUnanswered) {
  testsupport::log::LogCapture logs;
  Config config;
  config.MaxPeerStreams = 1;
  config.ControlQueueDepth = 4;
  // Stream 2 is taken; 4, 6, ... are refused. The first refusal stalls in
  // the writer and keeps its place in the lane of four until written; three
  // more fill the lane, and the fifteen after them (12 to 40) go unanswered.
  std::string frames = OpenFrame(2);
  for (std::uint32_t id = 4; id <= 40; id += 2) frames += OpenFrame(id);
  asio::io_context io;
  Bytes input = FromHex(frames);
  auto transport = std::make_shared<StalledStream>(io, input, kOpenSize);
  auto session = NewSession(transport, config, false);
  // A reader that waited on the writer would leave the session alive; one
  // that ended the session for the peer's OPENs would not read to the end.
  std::optional<MuxError> cause;
  asio::co_spawn(io, session->Wait(), [&cause](std::exception_ptr, MuxError err) { cause = err; });
  io.run_for(std::chrono::seconds(20));
  bool died = cause.has_value();
  session->Close();
  io.restart();
  io.run();
  ASSERT_TRUE(died) << "the session is still alive";
  EXPECT_EQ(cause->Text(), "read EOF from remote peer");
  EXPECT_EQ(transport->Writes(), 1);
  EXPECT_EQ(transport->Consumed(), input.size());
  EXPECT_EQ(logs.Count("Refused a stream without answer"), 15);
}

// Reads wait until Close. Writes of at least kHeldWrite bytes (frames with
// DATA) wait until Release (or Close) and are recorded then, as a peer
// reading them late would see them, or not at all when cancelled before;
// smaller ones are recorded at once.
class HeldWrites final : public platform::stream::Stream {
 public:
  static constexpr std::size_t kHeldWrite = 1000;

  explicit HeldWrites(asio::io_context& io)
      : io_(io),
        closed_(io, asio::steady_timer::time_point::max()),
        released_(io, asio::steady_timer::time_point::max()) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer,
                                        platform::stream::error_code& ec) override {
    co_await closed_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return 0;
  }
  asio::awaitable<void> Write(asio::const_buffer buffer,
                              platform::stream::error_code& ec) override {
    ec = {};
    if (buffer.size() >= kHeldWrite) {
      ++held_;
      platform::stream::error_code ignored;
      co_await released_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      if (!releasedFlag_) {  // cancelled: none of it was written
        ec = asio::error::operation_aborted;
        co_return;
      }
    }
    auto* bytes = static_cast<const std::uint8_t*>(buffer.data());
    written_.insert(written_.end(), bytes, bytes + buffer.size());
  }
  void Close() override {
    asio::post(io_, [this] {
      closed_.cancel();
      Release();
    });
  }
  asio::any_io_executor Executor() override { return io_.get_executor(); }

  void Release() {
    releasedFlag_ = true;
    released_.cancel();
  }
  int Held() const { return held_; }
  const Bytes& Written() const { return written_; }

 private:
  asio::io_context& io_;
  asio::steady_timer closed_;
  asio::steady_timer released_;
  bool releasedFlag_ = false;
  int held_ = 0;
  Bytes written_;
};

// A stream's Write goes on once the writer has taken a copy of its bytes,
// while the transport is still writing them (so that its relay can read the
// next piece meanwhile): the caller may reuse its buffer at once, and the
// peer still gets what the buffer held at the time of the Write.
TEST(StalledWriterTest, WriteReturnsOnceItsBytesAreCopiedWhileTheTransportWrites) {
  asio::io_context io;
  auto transport = std::make_shared<HeldWrites>(io);
  auto session = NewSession(transport, Config{}, true);
  std::string buffer(4096, 'a');
  std::optional<std::size_t> written;
  auto write = [&]() -> asio::awaitable<void> {
    MuxError err;
    auto stream = co_await session->OpenStream("T", "u", "d", true, err);
    if (!stream) co_return;
    std::size_t n = co_await stream->Write(asio::buffer(buffer), err);
    if (!err) written = n;
  };
  asio::co_spawn(io, write(), asio::detached);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !written && std::chrono::steady_clock::now() < until;) {
    io.run_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(written, buffer.size()) << "the Write waited for the transport";
  EXPECT_EQ(transport->Held(), 1);
  buffer.assign(buffer.size(), 'b');
  transport->Release();
  io.run_for(std::chrono::milliseconds(200));
  std::string seen(transport->Written().begin(), transport->Written().end());
  EXPECT_NE(seen.find(std::string(4096, 'a')), std::string::npos);
  EXPECT_EQ(seen.find('b'), std::string::npos);
  session->Close();
  io.restart();
  io.run_for(std::chrono::seconds(5));
}

// A Write's frame goes into the batch that the transport is given next: its
// caller's cancellation while that batch is on its way must not cut the
// write short, or the peer would get half a frame and lose the framing.
TEST(StalledWriterTest, ACancelledWriteStillWritesItsWholeFrame) {
  asio::io_context io;
  auto transport = std::make_shared<HeldWrites>(io);
  auto session = NewSession(transport, Config{}, true);
  std::shared_ptr<Stream> stream;
  auto open = [&]() -> asio::awaitable<void> {
    MuxError err;
    stream = co_await session->OpenStream("T", "u", "d", true, err);
    if (!stream) co_return;
    std::string first(10, 'a');  // with the OPEN, below the held size
    co_await stream->Write(asio::buffer(first), err);
  };
  asio::co_spawn(io, open(), asio::detached);
  constexpr std::size_t kFirst = kOpenSize + 8 + 10;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       transport->Written().size() < kFirst && std::chrono::steady_clock::now() < until;) {
    io.run_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(transport->Written().size(), kFirst);

  std::string second(4096, 'b');
  asio::cancellation_signal cancel;
  bool ended = false;
  auto write = [&]() -> asio::awaitable<void> {
    MuxError err;
    co_await stream->Write(asio::buffer(second), err);
  };
  asio::co_spawn(
      io, write(),
      asio::bind_cancellation_slot(cancel.slot(), [&ended](std::exception_ptr) { ended = true; }));
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       transport->Held() == 0 && std::chrono::steady_clock::now() < until;) {
    io.run_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(transport->Held(), 1);
  cancel.emit(asio::cancellation_type::terminal);
  io.run_for(std::chrono::milliseconds(100));
  transport->Release();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       (!ended || transport->Written().size() < kFirst + 8 + second.size()) &&
       std::chrono::steady_clock::now() < until;) {
    io.run_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended);
  std::string seen(transport->Written().begin(), transport->Written().end());
  EXPECT_EQ(seen.size(), kFirst + 8 + second.size());
  EXPECT_EQ(seen.substr(kFirst + 8), second);
  session->Close();
  io.restart();
  io.run_for(std::chrono::seconds(5));
}

}  // namespace
}  // namespace orvane::connector::multiplex::testing
