/*
 * Runs a multiplex channel: an active channel listens locally and opens a session stream for each
 * accepted socket, and every channel serves the streams the far side opens, handing linked ones to
 * the connection of the stream they name. Launch enters each connection in the mutex-guarded table
 * and runs it on its own strand with a cancellation slot, and Run's cleanup removes it on every
 * way out. ShutDown raises an atomic flag first and then walks a copy of the table, and AddStream
 * checks the flag under the same mutex, so no connection escapes both. Passive dials are counted
 * by an atomic that DialPlace objects give back.
 */
#include "connector/mux_channel.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "connector/host_port.h"
#include "connector/mux_local_link.h"
#include "connector/mux_tls.h"
#include "platform/net/accept.h"
#include "platform/stream/tls_stream.h"

namespace orvane::connector {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

// The longest identity string an OPEN or INFO frame can carry.
constexpr std::size_t kMaxIdentity = 255;

// Empty when all three values fit, else a message for the first too long, in the order CLS type,
// CLS id, device id; a 300-byte device id gives "the device id is 300 bytes long; a stream can
// announce at most 255".
std::string IdentityTooLong(const MuxChannelConfig& config) {
  for (const auto& [name, value] :
       {std::pair{"CLS type", &config.ClsType}, std::pair{"CLS id", &config.ClsID},
        std::pair{"device id", &config.OrvID}}) {
    if (value->size() > kMaxIdentity) {
      return std::string("the ") + name + " is " + std::to_string(value->size()) +
             " bytes long; a stream can announce at most " + std::to_string(kMaxIdentity);
    }
  }
  return {};
}

}  // namespace

MuxChannel::MuxChannel(std::shared_ptr<multiplex::Session> session, MuxChannelConfig config,
                       const platform::log::Logger& log, asio::any_io_executor io,
                       std::shared_ptr<TaskGroup> tasks, std::size_t maxPassiveDials)
    : session_(std::move(session)),
      config_(std::move(config)),
      log_(log.With({{"sess", session_->Name()}, {"conn", config_.ClsType}})),
      io_(io),
      strand_(asio::make_strand(io)),
      tasks_(std::move(tasks)),
      mode_(NewMuxMode(config_.Mode)),
      maxPassiveDials_(maxPassiveDials) {
  // A failure is only logged: the channel is still built, and passiveTls_ stays null.
  if (config_.ExtCert) {
    auto made = InitTLSConfigMuxPassive(config_);
    if (made) {
      passiveTls_ = *made;
    } else {
      log_.Error("Could not build the local TLS configuration", {{"err", made.error()}});
    }
  }
}

void MuxChannel::StartUp() {
  if (!config_.Active) return;  // a passive channel serves the streams handed to it
  tasks_->Spawn(strand_, Active(shared_from_this()), log_, "active multiplex channel");
}

void MuxChannel::ShutDown() {
  // Only the first call gets past the exchange; the table and the listener are copied under the
  // mutex so that closing and posting happen without holding it.
  if (shutdown_.exchange(true)) return;
  std::vector<std::shared_ptr<MuxConnection>> open;
  std::shared_ptr<tcp::acceptor> listener;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, connection] : connections_) open.push_back(connection);
    listener = listener_;
  }
  for (const auto& connection : open) {
    // The stream is closed from the calling thread, but the emission goes to the connection's
    // strand, where Launch connects the slot.
    connection->stream->Close();
    asio::post(connection->strand,
               [connection] { connection->cancel_.emit(asio::cancellation_type::terminal); });
  }
  if (listener) {
    // Closing on the listener's strand, where the accept loop uses it, aborts a pending
    // async_accept, so Active sees an error while ShuttingDown is true and returns.
    asio::post(strand_, [listener, log = log_] {
      error_code ec;
      listener->close(ec);
      if (ec) log.Error("Failed to close the multiplex listener", {{"err", ec.message()}});
    });
  }
}

MuxState MuxChannel::State(const std::string& key) const {
  MuxState state;
  state.Name = key;
  // The total is read without the mutex and the current count under it, so the two may come from
  // slightly different moments.
  state.SumConnections = sumConnections_.load();
  std::lock_guard lock(mutex_);
  state.CurrConnections = static_cast<std::int32_t>(connections_.size());
  return state;
}

std::shared_ptr<MuxConnection> MuxChannel::Find(multiplex::frame::StreamId id) const {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second;
}

std::unique_ptr<MuxChannel::DialPlace> MuxChannel::TakeDialPlace(const platform::log::Logger& log,
                                                                 multiplex::frame::StreamId id) {
  // A lock-free reservation: a failed compare_exchange_weak reloads `taken` and the limit is
  // checked again before retrying, so the counter never passes maxPassiveDials_; with 256 of 256
  // taken the stream is refused.
  std::size_t taken = passiveDials_.load();
  do {
    if (taken >= maxPassiveDials_) {
      log.Warn("Too many local connections for the channel, close the stream",
               {{"strm", id}, {"max", maxPassiveDials_}});
      return nullptr;
    }
  } while (!passiveDials_.compare_exchange_weak(taken, taken + 1));
  // The place's destructor decrements the same counter, giving the place back when the holder
  // drops it.
  return std::make_unique<DialPlace>(passiveDials_);
}

bool MuxChannel::AddStream(const std::shared_ptr<MuxConnection>& connection) {
  std::lock_guard lock(mutex_);
  // Checked under the mutex that ShutDown takes after raising the flag: a
  // connection is either entered before the shutdown sees the table or refused.
  if (shutdown_.load()) return false;
  // An id already present is overwritten; RemoveStream erases an entry only while it still holds
  // the same stream.
  connections_[connection->stream->Id()] = connection;
  return true;
}

void MuxChannel::RemoveStream(const std::shared_ptr<multiplex::Stream>& stream) {
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(stream->Id());
    // The pointer comparison keeps an entry that now holds a different stream under the same id
    // from being erased by this stream's cleanup.
    if (it != connections_.end() && it->second->stream == stream) connections_.erase(it);
  }
  // The stream is closed whether or not it was still in the table.
  stream->Close();
}

void MuxChannel::Launch(std::shared_ptr<MuxConnection> connection, asio::awaitable<void> serve) {
  // Counted before the shutdown check, so refused connections add to the total too.
  sumConnections_.fetch_add(1);
  // No task runs for a refused connection, so its cleanup is done here.
  if (!AddStream(connection)) {
    connection->stream->Close();
    if (connection->local) connection->local->Close();
    return;
  }
  // The task's cancellation slot is set up on the connection's strand, where
  // ShutDown emits into it.
  asio::dispatch(connection->strand, [self = shared_from_this(), connection,
                                      serve = std::move(serve)]() mutable {
    self->tasks_->Spawn(connection->strand, Run(self, connection, std::move(serve)),
                        connection->log, "multiplex connection", connection->cancel_.slot());
    // An emission ShutDown posted may run on the strand before this lambda connects the slot and
    // reach nobody; checking the flag after Spawn makes the cancellation land anyway.
    if (self->ShuttingDown()) connection->cancel_.emit(asio::cancellation_type::terminal);
  });
}

asio::awaitable<void> MuxChannel::Run(std::shared_ptr<MuxChannel> self,
                                      std::shared_ptr<MuxConnection> connection,
                                      asio::awaitable<void> serve) {
  // Its destructor runs however the coroutine ends, by return, exception or cancellation, closing
  // the local side before the stream is removed and closed.
  struct Cleanup {
    MuxChannel& channel;
    MuxConnection& connection;
    ~Cleanup() {
      if (connection.local) connection.local->Close();
      channel.RemoveStream(connection.stream);
    }
  } cleanup{*self, *connection};
  co_await std::move(serve);
}

void MuxChannel::ServeStream(std::shared_ptr<multiplex::Stream> stream) {
  // A linked stream gets no connection or table entry of its own; it is offered to the connection
  // of the stream it names.
  if (stream->IsLinked()) {
    ServeLinked(stream);
    return;
  }
  auto connection = std::make_shared<MuxConnection>(stream, log_.With({{"strm", stream->Id()}}),
                                                    asio::make_strand(io_));
  Launch(connection, ServePeer(connection));
}

asio::awaitable<void> MuxChannel::ServePeer(std::shared_ptr<MuxConnection> connection) {
  if (mode_) co_await mode_->ServePeerStream(*this, std::move(connection));
}

void MuxChannel::ServeLinked(const std::shared_ptr<multiplex::Stream>& stream) {
  const multiplex::frame::StreamId linked = stream->LinkedStreamId();
  const platform::log::Pairs pairs{{"strm", stream->Id()}, {"linked", linked}};
  auto control = Find(linked);
  // A linked stream is closed when the stream it names has no open connection or that connection
  // refuses it.
  if (!control) {
    log_.Warn("No stream available for the given linked stream", pairs);
    stream->Close();
  } else if (!control->OfferLinkedStream(stream)) {
    log_.Warn("The found linked stream is not handling FTP, close stream, do nothing", pairs);
    stream->Close();
  }
}

asio::awaitable<std::shared_ptr<tcp::acceptor>> MuxChannel::OpenListener(std::string& error) {
  auto split = SplitHostPort(config_.DestAddress);
  if (!split) {
    error = "malformed address " + config_.DestAddress;
    co_return nullptr;
  }
  error_code ec;
  // An empty host binds every IPv4 address on the port; otherwise the host is resolved and the
  // first result is used.
  tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(split->port));
  if (!split->host.empty()) {
    tcp::resolver resolver(strand_);
    // Named: GCC 12 may destroy a temporary of a co_await expression twice.
    const std::string service = std::to_string(split->port);
    auto found = co_await resolver.async_resolve(split->host, service,
                                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec || found.empty()) {
      error = ec ? ec.message() : "no address for " + split->host;
      co_return nullptr;
    }
    endpoint = found.begin()->endpoint();
  }
  auto listener = std::make_shared<tcp::acceptor>(strand_);
  listener->open(endpoint.protocol(), ec);
  // Each step runs only when the ones before it succeeded, so ec holds the first error;
  // reuse_address lets the port be bound again while earlier connections on it linger.
  if (!ec) listener->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) listener->bind(endpoint, ec);
  if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    co_return nullptr;
  }
  co_return listener;
}

asio::awaitable<void> MuxChannel::Active([[maybe_unused]] std::shared_ptr<MuxChannel> self) {
  log_.Info("Wait for incoming calls", {{"addr", config_.DestAddress}});
  // Local clients are served over TLS only when IntCert is set.
  const bool withTls = config_.IntCert.has_value();
  const char* openFailed =
      withTls ? "Could not open the TLS listener port" : "Could not open the listener port";
  // Checked before any socket is opened, so a channel whose streams could not be opened with these
  // identities never listens.
  if (auto tooLong = IdentityTooLong(config_); !tooLong.empty()) {
    log_.Error(openFailed, {{"err", tooLong}});
    co_return;
  }
  if (config_.ExtCert && !withTls) {
    // Plain TCP would let any local client in although the profile names the
    // one peer it trusts.
    log_.Error("Could not open the TLS listener port",
               {{"err",
                 "an external certificate is configured but no own certificate to "
                 "offer the local peer"}});
    co_return;
  }
  std::shared_ptr<ssl::context> tls;
  if (withTls) {
    auto made = InitTLSConfigMuxActive(config_);
    if (!made) {
      log_.Error(openFailed, {{"err", made.error()}});
      co_return;
    }
    tls = *made;
  }
  std::string error;
  auto listener = co_await OpenListener(error);
  if (!listener) {
    log_.Error(openFailed, {{"err", error}});
    co_return;
  }
  {
    std::lock_guard lock(mutex_);
    // Published under the mutex so that ShutDown can find and close it.
    listener_ = listener;
  }
  struct Leave {
    const platform::log::Logger& log;
    tcp::acceptor& listener;
    ~Leave() {
      // Local clients must be refused, not left waiting in the backlog of a
      // listener that nobody accepts on any more.
      error_code ignored;
      listener.close(ignored);
      log.Debug("Leave handling the active mux channel");
    }
  } leave{log_, *listener};
  // A ShutDown that read listener_ before it was set did not close it; returning here lets Leave
  // close it instead.
  if (ShuttingDown()) co_return;

  // Next gives the delay that is logged and waited before a retry; Reset after each accepted
  // socket starts it over.
  platform::net::AcceptBackoff backoff;
  for (;;) {
    // Each accepted socket gets a fresh strand, which becomes its connection's strand.
    auto strand = asio::make_strand(io_);
    error_code ec;
    tcp::socket socket =
        co_await listener->async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
    // During shutdown even a passing error ends the loop instead of being retried.
    if (ec && !ShuttingDown() && platform::net::IsPassingAcceptError(ec)) {
      // Out of descriptors (the far side's streams may hold them) or a
      // client that left before it was taken: the listener serves again
      // once that has passed.
      const auto delay = backoff.Next();
      log_.Error("Could not accept on the listener port",
                 {{"err", ec.message()}, {"retry", std::to_string(delay.count()) + "ms"}});
      co_await backoff.Wait();
      continue;
    }
    if (ec) {
      if (ShuttingDown()) {
        log_.Debug("Listener closed because of shutdown", {{"err", ec.message()}});
      } else {
        log_.Error("Could not accept on the listener port", {{"err", ec.message()}});
      }
      co_return;
    }
    backoff.Reset();
    PrepareLocalSocket(socket);
    multiplex::MuxError err;
    // Failing to open a stream ends the accept loop itself, and Leave then closes the listener.
    auto stream =
        co_await session_->OpenStream(config_.ClsType, config_.ClsID, config_.OrvID, true, err);
    if (!stream) {
      log_.Error("Could not open a stream", {{"err", err.Text()}});
      socket.close(ec);
      co_return;
    }
    auto connection =
        std::make_shared<MuxConnection>(stream, log_.With({{"str", stream->Id()}}), strand);
    // These fail when the client has already gone; the error is ignored and the endpoints are left
    // default-constructed.
    connection->localEnd = socket.local_endpoint(ec);
    connection->peerEnd = socket.remote_endpoint(ec);
    std::shared_ptr<ssl::stream<tcp::socket>> tlsStream;
    if (tls) {
      // The socket moves into the TLS stream; the handshake happens later in ServeAccepted on the
      // connection's strand, so a slow client never holds up the accept loop.
      tlsStream = std::make_shared<ssl::stream<tcp::socket>>(std::move(socket), *tls);
      connection->local = platform::stream::FromTls(tlsStream);
    } else {
      connection->local =
          platform::stream::FromTcp(std::make_shared<tcp::socket>(std::move(socket)));
    }
    Launch(connection, ServeAccepted(connection, std::move(tlsStream)));
  }
}

asio::awaitable<void> MuxChannel::ServeAccepted(std::shared_ptr<MuxConnection> connection,
                                                std::shared_ptr<ssl::stream<tcp::socket>> tls) {
  if (tls) {
    // A failed handshake ends the task, and Run's cleanup then closes the local side and the
    // stream.
    auto failed = co_await AcceptTls(*tls);
    if (!failed.empty()) {
      connection->log.Error("The local TLS handshake failed", {{"err", failed}});
      co_return;
    }
  }
  // Without a mode nothing serves the connection, and Run's cleanup closes it at once.
  if (mode_) co_await mode_->ServeAccepted(*this, std::move(connection));
}

}  // namespace orvane::connector
