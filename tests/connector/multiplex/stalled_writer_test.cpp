// A transport whose writes never end (a peer that stopped reading, with the
// TCP buffers full) while its frames keep coming: the reader must go on
// without waiting for the writer, and must not queue without bound.
#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>

#include "connector/multiplex/memory_stream.h"
#include "connector/multiplex/session.h"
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

TEST(StalledWriterTest, RefusalsBeyondTheControlLaneEndTheSession) {
  testsupport::log::LogCapture logs;
  Config config;
  config.MaxPeerStreams = 1;
  config.ControlQueueDepth = 4;
  // Stream 2 is taken; 4, 6, ... are refused. The first refusal stalls in
  // the writer and keeps its place in the lane of four until written; three
  // more fill the lane, the fifth (12) finds no room.
  std::string frames = OpenFrame(2);
  for (std::uint32_t id = 4; id <= 12; id += 2) frames += OpenFrame(id);
  frames += OpenFrame(14);  // never read (nor the end of input after it)
  asio::io_context io;
  Bytes input = FromHex(frames);
  auto transport = std::make_shared<StalledStream>(io, input, kOpenSize);
  auto session = NewSession(transport, config, false);
  // A reader that waited on the writer would leave the session alive; one
  // that queued without bound would read on to the end of input.
  std::optional<MuxError> cause;
  asio::co_spawn(io, session->Wait(), [&cause](std::exception_ptr, MuxError err) { cause = err; });
  io.run_for(std::chrono::seconds(20));
  bool died = cause.has_value();
  session->Close();
  io.restart();
  io.run();
  ASSERT_TRUE(died) << "the session is still alive";
  EXPECT_EQ(cause->Text(), "too many refused streams waiting to be written");
  EXPECT_EQ(transport->Writes(), 1);
  EXPECT_EQ(transport->Consumed(), input.size() - kOpenSize);
}

}  // namespace
}  // namespace orvane::connector::multiplex::testing
