// Multiplex benchmark: pushes a fixed amount of bytes from local sources to
// sinks on loopback, once through two plain relays (near and far side, one
// TCP connection per source) and once through a multiplex session (near side
// a client session, far side a server session, one stream per source), and
// reports throughput and the relays' CPU time per MB; before that, the resident
// memory that 1,000 idle streams cost.
//
// One stream moves at most its window (65,535 bytes) per round trip of its
// DATA and the window update that answers it. To tell that bound from the
// protocol's own cost, the multiplex runs once more with both sessions'
// windows at 1 MiB ("wide"; the peer of the service announces the default).
// A copy into a stream takes pieces of half its window, and a copy out of one
// reads about one such frame at a time; a plain relay's copy takes pieces of
// up to 128 KiB. The plain relays run once more in the streams' pieces
// ("plain-pieces"), to tell the cost of that size from the protocol's own.
// The relays run as the service runs them (one thread per io_context, the
// near and the far side on a context each), pinned apart from the endpoints
// (bench/support/cores.h).
//
//   build/bench/multiplex/bench_multiplex
//       [megabytes [plain|plain-pieces|multiplex|wide|idle [streams]]]
//   (default 256 MB, all five parts, 1 and 64 streams; a name runs only that
//   part and a count only that many streams, for profiling)
#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/cores.h"
#include "../support/io_threads.h"
#include "connector/multiplex/session.h"
#include "connector/multiplex/stream_adapter.h"
#include "connector/relay.h"
#include "platform/log/logger.h"
#include "platform/stream/stream.h"

namespace {

namespace asio = boost::asio;
namespace mux = orvane::connector::multiplex;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using orvane::platform::stream::FromTcp;

const tcp::endpoint kAnyLoopback(asio::ip::address_v4::loopback(), 0);
constexpr std::uint32_t kWideWindow = 1 << 20;

using orvane::bench::Cores;
using orvane::bench::IoContexts;
using orvane::bench::IoThreads;

// The relays' threads as the service runs them: the near side and the far
// side each on a context of its own with one thread, pinned apart from the
// endpoints.
struct Sides {
  IoContexts contexts{2, Cores::Choose().relay};
  asio::io_context& nearSide = contexts[0];
  asio::io_context& farSide = contexts[1];
  double Stop() { return contexts.Stop(); }
};

// The load: `n` sources each writing total/n bytes into a connection to
// `port`, and a sink listener whose `n` connections are read to their end.
struct Load {
  IoThreads threads{2, Cores::Choose().endpoints};
  tcp::acceptor sink{threads.io, kAnyLoopback};
  std::atomic<int> open{0};
  std::promise<Clock::time_point> done;

  int SinkPort() const { return sink.local_endpoint().port(); }

  void Sinks(int n, std::size_t each) {
    open = n;
    for (int i = 0; i < n; ++i) {
      auto socket = std::make_shared<tcp::socket>(sink.accept());
      asio::co_spawn(threads.io, Drain(socket, each), asio::detached);
    }
  }
  asio::awaitable<void> Drain(std::shared_ptr<tcp::socket> socket, std::size_t each) {
    std::vector<char> buffer(256 * 1024);
    for (std::size_t got = 0; got < each;) {
      got += co_await socket->async_read_some(asio::buffer(buffer), asio::use_awaitable);
    }
    if (--open == 0) done.set_value(Clock::now());
  }
  static asio::awaitable<void> Pump(std::shared_ptr<tcp::socket> socket, std::size_t each) {
    std::vector<char> buffer(256 * 1024, 'x');
    for (std::size_t sent = 0; sent < each;) {
      std::size_t n = std::min(buffer.size(), each - sent);
      co_await asio::async_write(*socket, asio::buffer(buffer.data(), n), asio::use_awaitable);
      sent += n;
    }
  }
  std::shared_ptr<tcp::socket> Dial(int port) {
    auto socket = std::make_shared<tcp::socket>(threads.io);
    socket->connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    socket->set_option(tcp::no_delay(true));
    return socket;
  }
};

void Report(const char* name, int streams, std::size_t total, Clock::duration elapsed,
            double cpuSeconds) {
  double mb = total / 1048576.0;
  double seconds = std::chrono::duration<double>(elapsed).count();
  std::printf("%-28s %3d stream(s) %8.1f MB/s  %7.3f ms CPU/MB\n", name, streams, mb / seconds,
              cpuSeconds * 1000 / mb);
}

using StreamPtr = std::shared_ptr<orvane::platform::stream::Stream>;
using boost::system::error_code;

asio::awaitable<void> Relay(StreamPtr from, StreamPtr to) {
  co_await orvane::connector::Copy(*from, *to);
  to->Close();
}

// One TCP connection between a client and a server session on two strands.
struct SessionPair {
  Sides& sides;
  asio::any_io_executor nearStrand = asio::make_strand(sides.nearSide);
  asio::any_io_executor farStrand = asio::make_strand(sides.farSide);
  std::shared_ptr<mux::Session> nearSession, farSession;

  SessionPair(Sides& s, std::uint32_t window) : sides(s) {
    tcp::acceptor acceptor(sides.farSide, kAnyLoopback);
    auto nearSocket = std::make_shared<tcp::socket>(nearStrand);
    nearSocket->connect(acceptor.local_endpoint());
    nearSocket->set_option(tcp::no_delay(true));
    auto farSocket = std::make_shared<tcp::socket>(farStrand);
    acceptor.accept(*farSocket);
    farSocket->set_option(tcp::no_delay(true));
    mux::Config config;
    config.MaxWindowSize = window;
    nearSession = mux::Client(FromTcp(nearSocket), config);
    farSession = mux::NewSession(FromTcp(farSocket), config, false);
  }
  ~SessionPair() {
    nearSession->Close();
    farSession->Close();
  }
  std::shared_ptr<mux::Stream> Open() {
    auto open =
        [](std::shared_ptr<mux::Session> s) -> asio::awaitable<std::shared_ptr<mux::Stream>> {
      mux::MuxError err;
      co_return co_await s->OpenStream("TCP", "bench", "x", true, err);
    };
    return asio::co_spawn(nearStrand, open(nearSession), asio::use_future).get();
  }
  std::shared_ptr<mux::Stream> Accept() {
    auto accept =
        [](std::shared_ptr<mux::Session> s) -> asio::awaitable<std::shared_ptr<mux::Stream>> {
      mux::MuxError err;
      co_return co_await s->AcceptStream(err);
    };
    return asio::co_spawn(farStrand, accept(farSession), asio::use_future).get();
  }
};

// A TCP connection that copies write in the pieces a multiplex stream moves
// (kStreamPiece, half the default window: written into it, and read out of it
// about one frame at a time): plain relays built of it tell what the
// multiplex's piece size costs by itself from what its framing, windows and
// copies cost.
class StreamSizedPieces final : public orvane::platform::stream::Stream {
 public:
  explicit StreamSizedPieces(StreamPtr tcp) : tcp_(std::move(tcp)) {}
  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    co_return co_await tcp_->ReadSome(buffer, ec);
  }
  asio::awaitable<void> WaitReadable(error_code& ec) override { co_await tcp_->WaitReadable(ec); }
  asio::awaitable<std::size_t> WaitWritable(error_code& ec) override {
    co_return co_await tcp_->WaitWritable(ec);
  }
  asio::awaitable<void> Write(asio::const_buffer buffer, error_code& ec) override {
    co_await tcp_->Write(buffer, ec);
  }
  std::size_t MaxWrite() const override { return orvane::connector::kStreamPiece; }
  void Close() override { tcp_->Close(); }
  asio::any_io_executor Executor() override { return tcp_->Executor(); }

 private:
  StreamPtr tcp_;
};

// What carries the connections between the near and the far relays: a TCP
// connection each (copied in pieces as large as a copy takes, or in a
// stream's pieces), or a stream each of one multiplex session (with the
// default windows, or 1 MiB ones).
enum class Link { Plain, PlainInStreamPieces, Multiplex, WideMultiplex };

const char* NameOf(Link link) {
  switch (link) {
    case Link::Plain:
      return "plain relays";
    case Link::PlainInStreamPieces:
      return "plain relays, stream pieces";
    case Link::Multiplex:
      return "multiplex session";
    case Link::WideMultiplex:
      return "multiplex, 1 MiB windows";
  }
  return "";
}

// The relays between the sources and the sinks: per connection a near relay
// from its source onto the link and a far relay from the link to a sink.
class Path {
 public:
  Path(Sides& sides, Link link)
      : sides_(sides),
        link_(link),
        nearSide_(sides.nearSide, kAnyLoopback),
        farSide_(sides.farSide, kAnyLoopback) {
    if (link == Link::Multiplex) pair_.emplace(sides, 0);
    if (link == Link::WideMultiplex) pair_.emplace(sides, kWideWindow);
  }
  int Port() const { return nearSide_.local_endpoint().port(); }
  // Relays the next connection to Port() to `sinkPort`.
  void Add(int sinkPort) {
    auto nearStrand = pair_ ? pair_->nearStrand : asio::make_strand(sides_.nearSide);
    auto farStrand = pair_ ? pair_->farStrand : asio::make_strand(sides_.farSide);
    auto in = std::make_shared<tcp::socket>(nearStrand);
    nearSide_.accept(*in);
    StreamPtr nearLink, farLink;
    if (pair_) {
      nearLink = mux::AsPlatformStream(pair_->Open());
      farLink = mux::AsPlatformStream(pair_->Accept());
    } else {
      auto link = std::make_shared<tcp::socket>(nearStrand);
      link->connect(farSide_.local_endpoint());
      link->set_option(tcp::no_delay(true));
      auto farIn = std::make_shared<tcp::socket>(farStrand);
      farSide_.accept(*farIn);
      nearLink = FromTcp(link);
      farLink = FromTcp(farIn);
    }
    auto out = std::make_shared<tcp::socket>(farStrand);
    out->connect(tcp::endpoint(asio::ip::address_v4::loopback(), sinkPort));
    out->set_option(tcp::no_delay(true));
    StreamPtr source = FromTcp(in), sink = FromTcp(out);
    if (link_ == Link::PlainInStreamPieces) {
      nearLink = std::make_shared<StreamSizedPieces>(nearLink);
      sink = std::make_shared<StreamSizedPieces>(sink);
    }
    asio::co_spawn(nearStrand, Relay(source, nearLink), asio::detached);
    asio::co_spawn(farStrand, Relay(farLink, sink), asio::detached);
  }

 private:
  Sides& sides_;
  Link link_;
  tcp::acceptor nearSide_, farSide_;
  std::optional<SessionPair> pair_;
};

// Source -> near relay -> link -> far relay -> sink, `n` connections.
void Throughput(int n, std::size_t total, Link link) {
  Load load;
  Sides relays;
  std::size_t each = total / n;
  std::vector<std::shared_ptr<tcp::socket>> sources;
  {
    Path path(relays, link);
    for (int i = 0; i < n; ++i) {
      sources.push_back(load.Dial(path.Port()));
      path.Add(load.SinkPort());
    }
    load.Sinks(n, each);
    auto start = Clock::now();
    for (auto& source : sources)
      asio::co_spawn(load.threads.io, Load::Pump(source, each), asio::detached);
    auto end = load.done.get_future().get();
    Report(NameOf(link), n, n * each, end - start, relays.Stop());
  }
  load.threads.Stop();
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void IdleStreams(int n) {
  Sides threads;
  std::vector<std::shared_ptr<mux::Stream>> streams;
  {
    SessionPair pair(threads, 0);
    pair.Open();  // warm up both sessions before measuring
    pair.Accept();
    long before = ResidentKb();
    for (int i = 0; i < n; ++i) {
      streams.push_back(pair.Open());
      streams.push_back(pair.Accept());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long after = ResidentKb();
    std::printf("%d idle streams: %ld KB resident more, %.2f KB per stream with both its ends\n", n,
                after - before, static_cast<double>(after - before) / n);
  }
  streams.clear();
  threads.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  std::size_t total = megabytes << 20;
  std::string only = argc > 2 ? argv[2] : "";
  auto runs = [&only](const char* part) { return only.empty() || only == part; };
  std::vector<int> counts = {1, 64};
  if (argc > 3) counts = {std::atoi(argv[3])};
  orvane::platform::log::SetOutputs({});
  const Cores cores = Cores::Choose();
  orvane::bench::PinThisThread(cores.endpoints);
  std::printf("%zu MB per run, loopback, %s\n", megabytes, cores.Describe().c_str());
  if (runs("idle")) IdleStreams(1000);  // first, before the heap holds freed memory of the runs
  for (int streams : counts) {
    if (runs("plain")) Throughput(streams, total, Link::Plain);
    if (runs("plain-pieces")) Throughput(streams, total, Link::PlainInStreamPieces);
    if (runs("multiplex")) Throughput(streams, total, Link::Multiplex);
    if (runs("wide")) Throughput(streams, total, Link::WideMultiplex);
  }
  return 0;
}
