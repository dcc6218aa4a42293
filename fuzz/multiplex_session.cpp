// The multiplex session under a fuzzed far side: the bytes arrive on the
// transport of a running client session while the device side is busy as the
// connector keeps it: two streams of its own writing beyond their window and
// reading (one reset after its first read), the far side's streams accepted
// and echoed, its NTP packets answered, SETTINGS and INFO sent. Whatever the
// bytes, the session must end by a cause of its own once they run out, and
// every task must end with it (a task that hangs is a time-out finding).
//   byte 0: the size of the transport's reads (1-63; else all at once)
//   the rest: the far side's bytes
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "connector/multiplex/echo.h"
#include "connector/multiplex/memory_stream.h"
#include "connector/multiplex/session.h"
#include "platform/log/logger.h"

namespace asio = boost::asio;
using namespace orvane::connector::multiplex;
using orvane::connector::multiplex::testing::Bytes;
using orvane::connector::multiplex::testing::Echo;
using orvane::connector::multiplex::testing::MemoryStream;

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Takes every record, so that the lazy values of the debug lines (the frames'
// and the stream table's texts) are made too, and keeps none.
class Sink final : public orvane::platform::log::Output {
 public:
  void Write(const orvane::platform::log::Record&) override {}
};

// The tasks of one run: each adds itself to `pending` and leaves it at its end.
struct Tasks {
  asio::io_context& io;
  int pending = 0;

  void Spawn(asio::awaitable<void> task) {
    ++pending;
    asio::co_spawn(io, std::move(task), [this](std::exception_ptr failure) {
      Require(!failure);
      --pending;
    });
  }
};

asio::awaitable<void> AcceptAll(std::shared_ptr<Session> session, Tasks& tasks) {
  for (;;) {
    MuxError err;
    auto stream = co_await session->AcceptStream(err);
    if (!stream) {
      Require(static_cast<bool>(err));
      co_return;
    }
    tasks.Spawn(Echo(stream));
  }
}

asio::awaitable<void> AnswerNtp(std::shared_ptr<Session> session) {
  for (;;) {
    bool ack = false;
    MuxError err;
    auto packet = co_await session->WaitNtp(std::chrono::milliseconds(0), ack, err);
    if (err) co_return;
    if (!ack) co_await session->SendNtp(std::move(packet), true);
  }
}

// More than a window: the writer waits for the far side's window updates.
asio::awaitable<void> WriteMuch(std::shared_ptr<Stream> stream) {
  std::vector<std::uint8_t> data(100000, 0x5a);
  MuxError err;
  std::size_t written = co_await stream->Write(asio::buffer(data), err);
  Require(written == data.size() || err);
}

asio::awaitable<void> ReadAll(std::shared_ptr<Stream> stream, bool resetAfterFirst) {
  std::vector<std::uint8_t> buffer(1024);
  for (;;) {
    MuxError err;
    co_await stream->Read(asio::buffer(buffer), err);
    if (err) co_return;
    if (resetAfterFirst) stream->Close();
  }
}

asio::awaitable<void> OpenAndUse(std::shared_ptr<Session> session, Tasks& tasks, bool reset) {
  MuxError err;
  auto stream = co_await session->OpenStream("TCP", "cls1", "orv1", true, err);
  if (!stream) co_return;
  tasks.Spawn(WriteMuch(stream));
  tasks.Spawn(ReadAll(stream, reset));
}

asio::awaitable<void> Announce(std::shared_ptr<Session> session) {
  co_await session->SendSettings(true);
  co_await session->SendInfo("TCP", "cls1", "orv1", "TCP", true, false);
}

asio::awaitable<void> AwaitDeath(std::shared_ptr<Session> session) {
  MuxError cause = co_await session->Wait();
  Require(static_cast<bool>(cause));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvane::platform::log::SetOutputs({std::make_shared<Sink>()});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 17) return 0;
  std::size_t piece = data[0] & 0x3F ? data[0] & 0x3F : 1 << 20;
  asio::io_context io;
  auto transport = std::make_shared<MemoryStream>(io, Bytes(data + 1, data + size), piece);
  Config config;
  config.SessionName = "fuzz";
  // Small bounds, so that short inputs reach them.
  config.AcceptBacklog = 4;
  config.NtpBacklog = 4;
  config.WriteFrameQueueDepth = 4;
  config.MaxPeerStreams = 8;
  config.ControlQueueDepth = 4;
  auto session = Client(transport, config);
  Tasks tasks{io};
  tasks.Spawn(OpenAndUse(session, tasks, false));
  tasks.Spawn(OpenAndUse(session, tasks, true));
  tasks.Spawn(AcceptAll(session, tasks));
  tasks.Spawn(AnswerNtp(session));
  tasks.Spawn(Announce(session));
  tasks.Spawn(AwaitDeath(session));
  // Until every task has ended; what stays behind (the 5 s removals of reset
  // streams) goes with the context.
  while (tasks.pending > 0) io.run_one();
  return 0;
}
