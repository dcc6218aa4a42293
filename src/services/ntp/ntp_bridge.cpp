/*
 * Relays NTP between UDP clients and a loopback TCP channel by way of the bus. A UDP datagram is
 * published as a request. Requests taken from the bus ask callbacks_.startCls for the channel and
 * are queued for the writer of the accepted loopback connection. That connection's reads are split
 * into answers and published as responses, and responses taken from the bus are queued and sent by
 * UDP to the latest client. Sockets, queues, coroutines and connection state live on one strand,
 * while mutex_ guards the subscription ids and the task count; StartUp comes first, and ShutDown
 * closes everything and waits for every spawned task.
 */
#include "services/ntp/ntp_bridge.h"

// g++ 12 reports a false mismatched new/delete for coroutine frames that
// start other coroutines; the frames are Asio's own allocations.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "autosocket/dial.h"
#include "control/models/uri.h"
#include "platform/net/accept.h"
#include "platform/net/port.h"
#include "services/ntp/answers.h"
#include "services/ntp/hex_dump.h"
#include "services/ntp/topics.h"

namespace orvane::services::ntp {

namespace asio = boost::asio;
namespace log = platform::log;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

// The largest datagram or read taken at once; a longer UDP datagram is cut to this size.
constexpr std::size_t kPacketLimit = 2048;
// The number of packets each queue holds; when a queue is full, Offer drops the new packet instead
// of waiting.
constexpr std::size_t kQueueCapacity = 10;

std::string Text(const udp::endpoint& e) {
  return autosocket::JoinHostPort(e.address().to_string(), e.port());
}

// A debug line about one packet; the hex dump is made only when the line is
// written. Kept out of the coroutines, whose frames would hold the lazy value.
void LogPacket(const log::Logger& log, const char* message, const std::string& packet,
               const udp::endpoint* peer = nullptr) {
  log::Pairs pairs;
  if (peer) pairs.push_back({"raddr", Text(*peer)});
  pairs.push_back({"len", packet.size()});
  // The lambda captures its own copy of the packet, so the dump can still be built after the
  // caller's string is gone.
  pairs.push_back({"data", log::Lazy([packet] { return log::Value(HexDump(packet)); })});
  log.Debug(message, std::move(pairs));
}

// With as_tuple the error comes back as a value instead of being thrown, and it is handed out
// through `ec`.
asio::awaitable<void> SendDatagram(udp::socket& socket, const std::string& packet, udp::endpoint to,
                                   error_code& ec) {
  std::tie(ec, std::ignore) =
      co_await socket.async_send_to(asio::buffer(packet), to, asio::as_tuple(asio::use_awaitable));
}

// async_write keeps writing until the whole packet has gone or an error occurs.
asio::awaitable<void> WriteAll(tcp::socket& socket, const std::string& packet, error_code& ec) {
  std::tie(ec, std::ignore) =
      co_await asio::async_write(socket, asio::buffer(packet), asio::as_tuple(asio::use_awaitable));
}

}  // namespace

// One accepted loopback connection and the stop of its writer.
struct NtpBridge::Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  bool stopped = false;  // on the strand; the writer ends at its next look
  // The length of the latest request written, for telling the answers of a
  // read apart (on the strand).
  std::size_t requestSize = 0;
};

// The bridge is always owned by a shared_ptr, because its tasks and bus handlers use
// shared_from_this and weak_from_this. Every I/O object is bound to the one strand made here, so
// their handlers never run at the same time.
std::shared_ptr<NtpBridge> NtpBridge::Create(asio::any_io_executor executor,
                                             std::shared_ptr<platform::bus::Bus> bus,
                                             const config::NtpConfiguration& settings,
                                             const log::Logger& log, Callbacks callbacks) {
  return std::shared_ptr<NtpBridge>(new NtpBridge(asio::make_strand(executor), std::move(bus),
                                                  settings, log.With({{"ctx", "ntp"}}),
                                                  std::move(callbacks)));
}

NtpBridge::NtpBridge(asio::any_io_executor strand, std::shared_ptr<platform::bus::Bus> bus,
                     const config::NtpConfiguration& settings, log::Logger log, Callbacks callbacks)
    : strand_(strand),
      bus_(std::move(bus)),
      log_(std::move(log)),
      callbacks_(std::move(callbacks)),
      ntpAddress_(settings.Address),
      idleTimeout_(settings.IdleTimeout),
      writeTimeout_(settings.WriteTimeout),
      closed_(strand),
      toClient_(strand, kQueueCapacity),
      toServer_(strand, kQueueCapacity),
      udp_(strand),
      loopback_(strand) {}

// The two halves start independently: a failed loopback port leaves the UDP side running, and the
// reverse. The bus handlers hold weak pointers, so a delivery after the last owner is gone does
// nothing.
void NtpBridge::StartUp() {
  const std::weak_ptr<NtpBridge> weak = weak_from_this();
  if (OpenLoopback()) {
    const auto id =
        bus_->Subscribe<std::string>(kNtpRequestTopic, [weak](const std::string& packet) {
          auto self = weak.lock();
          if (!self) return;
          LogPacket(self->log_, "Got a Request from event bus", packet);
          // A request is dropped once closing has begun, or when startCls refuses the loopback
          // port; only otherwise is it queued for the loopback writer.
          if (self->closing_ || !self->callbacks_.startCls(self->loopbackPort_)) return;
          self->Offer(self->toServer_, packet, "request");
        });
    {
      // The id is stored under mutex_ because ShutDown takes the ids out under the same lock.
      std::lock_guard lock(mutex_);
      requests_ = id;
    }
    Spawn(AcceptLoop());
  }
  if (OpenUdp()) {
    const auto id =
        bus_->Subscribe<std::string>(kNtpResponseTopic, [weak](const std::string& packet) {
          if (auto self = weak.lock()) self->Offer(self->toClient_, packet, "response");
        });
    {
      std::lock_guard lock(mutex_);
      responses_ = id;
    }
    Spawn(Receiver());
    Spawn(Sender());
  }
}

// Binding to port 0 lets the system choose a free port. The chosen port is read back into
// loopbackPort_, which is later passed to startCls and logged by AcceptLoop.
bool NtpBridge::OpenLoopback() {
  error_code ec;
  // IPv4 loopback explicitly: the channel dials "localhost", and the dial
  // tries every address it resolves to.
  const tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
  loopback_.open(local.protocol(), ec);
  if (!ec) loopback_.bind(local, ec);
  if (!ec) loopback_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log_.Error("Could not start the CLS port for NTP", {{"err", ec.message()}});
    loopback_.close(ec);
    return false;
  }
  loopbackPort_ = loopback_.local_endpoint(ec).port();
  return true;
}

bool NtpBridge::OpenUdp() {
  // The address is parsed as a udp URI to split host and port. A parse error is carried into
  // `port`, so one check covers both failures.
  const auto uri = control::models::ParseRequestUri("udp://" + ntpAddress_);
  platform::error::Result<std::uint16_t> port = uri.error();
  if (uri) port = platform::net::ParsePort(uri->Port(), platform::net::PortUse::kListen);
  error_code ec;
  std::optional<udp::endpoint> local;
  if (port) {
    udp::resolver resolver(strand_);
    // numeric_service treats the port as digits, never as a service name. A resolver error leaves
    // `found` empty and is reported below.
    const auto found = resolver.resolve(uri->Hostname(), std::to_string(*port),
                                        udp::resolver::numeric_service, ec);
    // IPv4 first: "localhost" may resolve to ::1 before 127.0.0.1.
    for (const auto& entry : found) {
      if (!local || (entry.endpoint().address().is_v4() && !local->address().is_v4())) {
        local = entry.endpoint();
      }
    }
  }
  if (!local) {
    log_.Error("Could not resolve the local address for  NTP",
               {{"addr", ntpAddress_},
                {"err", port ? (ec ? ec.message() : "no address") : port.error().Text()}});
    return false;
  }
  log_.Info("Listen for incomming NTP", {{"addr", Text(*local)}});
  udp_.open(local->protocol(), ec);
  if (!ec) udp_.bind(*local, ec);
  if (ec) {
    log_.Error("Could not open the listen socket for NTP", {{"err", ec.message()}});
    udp_.close(ec);
    return false;
  }
  return true;
}

// The task is counted before it starts, so ShutDown cannot see zero while it is still pending. The
// completion handler keeps the bridge alive, logs an exception that ended the task, and wakes
// ShutDown when the count reaches zero.
void NtpBridge::Spawn(asio::awaitable<void> task) {
  {
    std::lock_guard lock(mutex_);
    ++tasks_;
  }
  asio::co_spawn(strand_, std::move(task), [self = shared_from_this()](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        self->log_.Error("NTP bridge task failed", {{"err", ex.what()}});
      }
    }
    std::lock_guard lock(self->mutex_);
    if (--self->tasks_ == 0) self->tasksEnded_.notify_all();
  });
}

// Never waits: the callers are bus handlers, so a full queue costs the packet instead of holding
// up the bus.
void NtpBridge::Offer(PacketQueue& queue, const std::string& packet, const char* what) {
  if (closing_) return;
  if (!queue.TryPush(packet)) {
    log_.Debug("Dropped a NTP packet, the queue is full", {{"what", what}, {"len", packet.size()}});
  }
}

// Each datagram from any client is published as a request. Its sender becomes the single address
// answers go to, so with several clients every answer goes to whoever sent last.
asio::awaitable<void> NtpBridge::Receiver() {
  std::array<char, kPacketLimit> buffer;
  while (true) {
    log_.Debug("Wait for a NTP UDP package");
    udp::endpoint sender;
    // A longer datagram is cut to the buffer's size.
    auto [ec, n] = co_await udp_.async_receive_from(asio::buffer(buffer), sender,
                                                    asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // Once closing has begun, or with bad_descriptor, the socket was closed and the loop ends;
      // any other error is logged and reading goes on.
      if (closing_ || ec == asio::error::bad_descriptor) co_return;
      log_.Error("Error reading a NTP packet", {{"err", ec.message()}});
      continue;
    }
    lastRemoteAddress_ = sender;
    std::string packet(buffer.data(), n);
    LogPacket(log_, "Got a NTP package", packet, &sender);
    bus_->Publish(kNtpRequestTopic, std::move(packet));
  }
}

// Waits with no deadline, so only a closed queue ends the loop. A response that arrives before any
// client has sent is discarded, since there is no address to send it to.
asio::awaitable<void> NtpBridge::Sender() {
  std::string packet;
  while (true) {
    const auto status =
        co_await toClient_.Pop(packet, std::chrono::steady_clock::time_point::max());
    if (status == PacketQueue::Status::kClosed) co_return;  // the bridge ends
    if (status != PacketQueue::Status::kPacket || !lastRemoteAddress_) continue;
    const udp::endpoint to = *lastRemoteAddress_;
    LogPacket(log_, "Write the NTP package to the client", packet, &to);
    error_code sendEc, ec;
    auto send = SendDatagram(udp_, packet, to, sendEc);
    // The send is bounded by writeTimeout_. A failure is logged and the loop moves on to the next
    // packet, so one lost answer does not stop the sender.
    co_await autosocket::WithTimeout(std::move(send), sendEc, writeTimeout_, ec);
    if (ec) {
      if (closing_) co_return;
      log_.Error("Error sending a NTP packet", {{"err", ec.message()}});
    }
  }
}

// Only one connection is served at a time: Serve is awaited, so the next accept begins only after
// the current connection has ended.
asio::awaitable<void> NtpBridge::AcceptLoop() {
  error_code ignored;
  const std::string address = autosocket::JoinHostPort("127.0.0.1", loopbackPort_);
  platform::net::AcceptBackoff backoff;
  while (true) {
    log_.Info("Listen for incomming NTP-CLS connection", {{"addr", address}});
    auto [ec, socket] = co_await loopback_.async_accept(asio::as_tuple(asio::use_awaitable));
    // A passing error waits out the delay from backoff and tries again; the next successful accept
    // resets the delay.
    if (ec && !closing_ && platform::net::IsPassingAcceptError(ec)) {
      // Out of descriptors or a connection gone before it was taken: the
      // channel's next connection is taken once that has passed.
      const auto delay = backoff.Next();
      log_.Error("Error accepting a NTP-CLS connection",
                 {{"err", ec.message()}, {"retry", std::to_string(delay.count()) + "ms"}});
      co_await backoff.Wait();
      continue;
    }
    // Any other error, or any error once closing has begun, ends accepting.
    if (ec) co_return;  // the listener was closed at the end
    backoff.Reset();
    // no_delay sends each small request at once instead of letting it wait to be combined with
    // later data.
    socket.set_option(tcp::no_delay(true), ignored);
    co_await Serve(std::make_shared<Connection>(std::move(socket)));
  }
}

// Reads answers until the connection fails or is closed, then ends it. The writer runs as its own
// task on the same strand and stops once EndConnection marks the connection.
asio::awaitable<void> NtpBridge::Serve(std::shared_ptr<Connection> connection) {
  error_code ignored;
  // Kept in current_ so that ShutDown can close this socket, which ends the read loop below.
  current_ = connection;
  const auto local = connection->socket.local_endpoint(ignored);
  log_.Info("Got a connection for NTP-CLS",
            {{"addr", autosocket::JoinHostPort(local.address().to_string(), local.port())}});
  Spawn(Writer(connection));
  std::array<char, kPacketLimit> buffer;
  while (true) {
    log_.Debug("Wait for a NTP response from the server");
    auto [ec, n] = co_await connection->socket.async_read_some(asio::buffer(buffer),
                                                               asio::as_tuple(asio::use_awaitable));
    if (ec) {
      log_.Debug("Reading NTP response from the server failed", {{"err", ec.message()}});
      break;
    }
    const std::string_view read(buffer.data(), n);
    LogPacket(log_, "Got a NTP package from the server", std::string(read));
    // requestSize is the length of the latest request the writer sent. Before any request it is 0,
    // which keeps the whole read as one answer.
    for (auto& answer : SplitAnswers(read, connection->requestSize)) {
      bus_->Publish(kNtpResponseTopic, std::move(answer));
    }
  }
  EndConnection(connection);
}

// Marks the connection stopped and wakes the writer waiting on toServer_ so it sees the flag and
// ends. current_ is cleared only while it still points at this connection, leaving a newer one in
// place.
void NtpBridge::EndConnection(const std::shared_ptr<Connection>& connection) {
  error_code ignored;
  connection->socket.close(ignored);
  connection->stopped = true;
  toServer_.Wake();
  if (current_ == connection) current_.reset();
}

// Writes queued requests to the channel, and each one restarts the idle deadline. When
// idleTimeout_ passes without a request, stopCls is called and the writer ends, while the read
// side keeps going until the connection closes.
asio::awaitable<void> NtpBridge::Writer(std::shared_ptr<Connection> connection) {
  using Status = PacketQueue::Status;
  std::string packet;
  auto deadline = std::chrono::steady_clock::now() + idleTimeout_;
  while (true) {
    const Status status = co_await toServer_.Pop(packet, deadline);
    if (status == Status::kClosed) {
      log_.Debug("Not OK return");
      co_return;
    }
    if (connection->stopped) {
      // Keep a request taken just now for the next connection.
      if (status == Status::kPacket) toServer_.TryPush(std::move(packet));
      co_return;
    }
    // A wake with the connection still running just waits again, keeping the same deadline.
    if (status == Status::kWoken) continue;
    if (status == Status::kTimeout) {
      log_.Debug("Timeout, close the NTP-CLS connection",
                 {{"timeout", std::chrono::duration<double>(idleTimeout_).count()}});
      callbacks_.stopCls();
      co_return;
    }
    // Recorded before the write, so the answers read back are split at this request's length.
    connection->requestSize = packet.size();
    error_code writeEc, ec;
    auto write = WriteAll(connection->socket, packet, writeEc);
    co_await autosocket::WithTimeout(std::move(write), writeEc, writeTimeout_, ec);
    if (ec) log_.Error("Error sending a NTP request", {{"err", ec.message()}});
    // The deadline restarts after every request, including one whose write failed.
    deadline = std::chrono::steady_clock::now() + idleTimeout_;
  }
}

// Runs only once, because the exchange on closing_ makes any later call return at once. It blocks
// until every spawned task has ended, and those tasks finish on the strand, so calling it from a
// handler on the strand would wait on itself.
void NtpBridge::ShutDown() {
  std::optional<platform::bus::SubscriptionId> requests, responses;
  {
    std::lock_guard lock(mutex_);
    if (closing_.exchange(true)) return;
    requests.swap(requests_);
    responses.swap(responses_);
  }
  if (requests) bus_->Unsubscribe(*requests);
  if (responses) bus_->Unsubscribe(*responses);
  // Closing the queues ends Sender and Writer, whose Pop reports kClosed. The socket closes posted
  // below end Receiver, AcceptLoop and the read in Serve.
  toServer_.Close();
  toClient_.Close();
  closed_.Raise();
  // The socket closes are posted to the strand because the sockets are used only there.
  asio::post(strand_, [self = shared_from_this()] {
    error_code ec;
    if (self->udp_.is_open()) {
      self->log_.Debug("Closing the NTP listener");
      self->udp_.close(ec);
      if (ec) self->log_.Info("Error while closing the NTP listener", {{"err", ec.message()}});
    }
    self->loopback_.close(ec);
    // The channel's connection to this bridge ends with it, so the channel
    // does not stay tied to a bridge that no longer reads.
    if (self->current_) self->current_->socket.close(ec);
  });
  std::unique_lock lock(mutex_);
  // The wait ends when the last completion handler from Spawn brings tasks_ to zero.
  tasksEnded_.wait(lock, [this] { return tasks_ == 0; });
}

}  // namespace orvane::services::ntp
