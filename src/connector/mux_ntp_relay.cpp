#include "connector/mux_ntp_relay.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <vector>

#include "autosocket/dial.h"
#include "connector/host_port.h"

namespace orvane::connector {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;
using Bytes = std::vector<std::uint8_t>;

// Offsets of the timestamps in an NTP packet: a server copies the request's
// transmit timestamp into its answer's originate timestamp.
constexpr std::size_t kOriginate = 24;
constexpr std::size_t kTransmit = 40;
constexpr std::size_t kTimestamp = 8;
// How long a stale answer is looked for before a request goes out.
constexpr std::chrono::milliseconds kDrainWait{1};

bool Answers(const Bytes& answer, const Bytes& request) {
  // A request too short to carry a transmit timestamp takes whatever comes.
  if (request.size() < kTransmit + kTimestamp) return true;
  return answer.size() >= kOriginate + kTimestamp &&
         std::memcmp(answer.data() + kOriginate, request.data() + kTransmit, kTimestamp) == 0;
}

asio::awaitable<std::shared_ptr<udp::socket>> Open(asio::any_io_executor strand,
                                                   const std::string& address, std::string& error) {
  auto split = SplitHostPort(address);
  if (!split) {
    error = "malformed address " + address;
    co_return nullptr;
  }
  error_code ec;
  udp::resolver resolver(strand);
  // Named: GCC 12 may destroy a temporary of a co_await expression twice.
  const std::string host = split->host.empty() ? "0.0.0.0" : split->host;
  const std::string service = std::to_string(split->port);
  auto found =
      co_await resolver.async_resolve(host, service, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || found.empty()) {
    error = ec ? ec.message() : "no address for " + split->host;
    co_return nullptr;
  }
  // "localhost" may name ::1 first; NTP clients here speak IPv4.
  udp::endpoint endpoint = found.begin()->endpoint();
  for (const auto& entry : found) {
    if (entry.endpoint().address().is_v4()) {
      endpoint = entry.endpoint();
      break;
    }
  }
  auto socket = std::make_shared<udp::socket>(strand);
  socket->open(endpoint.protocol(), ec);
  if (!ec) socket->bind(endpoint, ec);
  if (ec) {
    error = ec.message();
    co_return nullptr;
  }
  co_return socket;
}

// The next NTP frame that answers `request`, within the answer time-out.
asio::awaitable<Bytes> AwaitAnswer(multiplex::Session& session, const Bytes& request,
                                   const platform::log::Logger& log, multiplex::MuxError& err) {
  const auto deadline = std::chrono::steady_clock::now() + kNtpAnswerTimeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) left = std::chrono::milliseconds(1);  // one last look, then "Timeout"
    bool ack = false;
    auto answer = co_await session.WaitNtp(left, ack, err);
    if (err) co_return Bytes{};
    if (Answers(answer, request)) co_return answer;
    log.Debug("Dropped an NTP answer that belongs to another request");
  }
}

asio::awaitable<void> Forward(std::shared_ptr<udp::socket> socket,
                              std::shared_ptr<multiplex::Session> session,
                              const std::atomic<bool>& closing, platform::log::Logger log) {
  Bytes buffer(kNtpBufferSize);
  // A failure of a closed relay ends it silently; any other is logged and the
  // next request is taken.
  auto ended = [&] { return closing.load() || !socket->is_open(); };
  for (;;) {
    error_code ec;
    udp::endpoint sender;
    // A longer datagram is cut to the buffer's size (the rest is discarded).
    std::size_t n = co_await socket->async_receive_from(
        asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::message_size) ec = {};
    if (ec) {
      if (ended()) co_return;
      log.Error("Error reading a NTP packet", {{"err", ec.message()}});
      continue;
    }
    const std::string raddr = autosocket::JoinHostPort(sender.address().to_string(), sender.port());
    log.Debug("Got an NTP package", {{"raddr", raddr}});
    Bytes request(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));

    // Answers that came too late for an earlier request are not this one's.
    for (;;) {
      bool ack = false;
      multiplex::MuxError stale;
      co_await session->WaitNtp(kDrainWait, ack, stale);
      if (stale) break;
    }
    auto sent = co_await session->SendNtp(request, false);
    if (sent) {
      if (ended()) co_return;
      log.Error("Could not send a NTP frame", {{"err", sent.Text()}});
      continue;
    }
    log.Debug("Wait for an NTP package from the server");
    multiplex::MuxError err;
    auto answer = co_await AwaitAnswer(*session, request, log, err);
    if (err) {
      if (ended()) co_return;
      log.Error("Could not get a NTP frame back", {{"err", err.Text()}});
      continue;
    }
    log.Debug("Write the NTP package", {{"raddr", raddr}});
    co_await socket->async_send_to(asio::buffer(answer), sender,
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ended()) co_return;
      log.Error("Error sending a NTP packet", {{"err", ec.message()}});
    }
  }
}

}  // namespace

asio::awaitable<void> RelayNtp(asio::any_io_executor strand,
                               std::shared_ptr<multiplex::Session> session, std::string address,
                               const std::atomic<bool>& closing, platform::log::Logger log,
                               TaskGroup& tasks) {
  log.Info("Listen for incomming NTP", {{"addr", address}});
  std::string error;
  auto socket = co_await Open(strand, address, error);
  if (!socket) {
    log.Error("Could not open the listen socket for NTP", {{"err", error}});
    co_return;
  }
  tasks.Spawn(strand, Forward(socket, session, closing, log), log, "NTP forwarder");
  co_await session->Dead();
  log.Debug("Closing the NTP listener");
  error_code ignored;
  socket->close(ignored);
}

}  // namespace orvane::connector
