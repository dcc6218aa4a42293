#include "connector/cls_channel.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "autosocket/dial.h"
#include "connector/log_values.h"
#include "connector/socks/gateway_link.h"
#include "crypto/brainpool/tls_context.h"
#include "crypto/certinfo/certinfo.h"
#include "platform/stream/socket_tls.h"

namespace orvane::connector {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using Steady = std::chrono::steady_clock;

constexpr std::chrono::seconds kKeepAlivePeriod{60};
// How long a direct-TLS link may take to send its close_notify at the end.
constexpr std::chrono::seconds kCloseNotifyTimeout{2};

void PrepareRelaySocket(tcp::socket& socket) {
  autosocket::SetKeepAlive(socket, kKeepAlivePeriod);
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

// Dial and handshake of the direct-TLS link; reports through `ec`. `tls` is
// set once the TCP connection is up, so a refused handshake can be told.
asio::awaitable<void> DialAndHandshake(asio::any_io_executor strand, ssl::context& context,
                                       std::string host, int port,
                                       std::shared_ptr<platform::stream::SocketTls>& tls,
                                       error_code& ec) {
  try {
    auto socket =
        co_await autosocket::DialTcp(strand, std::move(host), port, Steady::duration::zero(), ec);
    if (ec) co_return;
    PrepareRelaySocket(socket);
    tls = std::make_shared<platform::stream::SocketTls>(std::move(socket), context);
    co_await tls->Handshake(ec);
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
}

}  // namespace

ClsChannel::ClsChannel(ClsChannelConfig config, std::shared_ptr<ClsChannelHandler> handler,
                       platform::log::Logger log, asio::any_io_executor strand)
    : config_(std::move(config)),
      handler_(std::move(handler)),
      log_(std::move(log)),
      strand_(std::move(strand)) {}

std::chrono::seconds ClsChannel::WaitAfter(const std::vector<std::int32_t>& schedule,
                                           std::size_t index) {
  if (schedule.empty()) return kMinimumWait;
  auto wait = std::chrono::seconds(schedule[std::min(index, schedule.size() - 1)]);
  return std::max(wait, kMinimumWait);
}

std::int64_t ClsChannel::SessionSeconds() const {
  if (!Connected()) return 0;
  auto elapsed = Steady::now().time_since_epoch() - Steady::duration(startedAt_.load());
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
}

void ClsChannel::MarkConnected() {
  startedAt_.store(Steady::now().time_since_epoch().count());
  connected_.store(true);
}

// The flag and the timer describe a connection that is up, so they fall back
// as soon as an attempt ends.
void ClsChannel::MarkDisconnected() { connected_.store(false); }

void ClsChannel::Start(std::function<void()> onEnd) {
  auto self = shared_from_this();
  asio::co_spawn(strand_, Loop(),
                 asio::bind_cancellation_slot(
                     cancel_.slot(), [self, onEnd = std::move(onEnd)](std::exception_ptr e) {
                       if (e) self->log_.Error("CLS channel loop failed");
                       self->log_.Info("CLS channel shut down");
                       onEnd();
                     }));
}

void ClsChannel::Stop() {
  if (stopped_.exchange(true)) return;
  log_.Debug("Send shutdown to channel");
  log_.Debug("Now close the channels");
  // The handler hears of the stop first, so a running forwarding ends as
  // closed rather than by the cancellation below.
  handler_->Close();
  // Terminal cancellation reaches whatever the loop awaits: the wait, a dial,
  // any phase of the gateway link, a handshake or the handler.
  asio::post(strand_, [self = shared_from_this()] {
    self->cancel_.emit(asio::cancellation_type::terminal);
  });
  std::shared_ptr<platform::stream::Stream> gatewayTls;
  {
    std::lock_guard lock(gatewayMutex_);
    gatewayTls = gatewayTls_;
  }
  if (gatewayTls) {
    // Closing the connection underneath makes a pending read return at once.
    log_.Debug("SetReadDeadline the smgw connection");
    log_.Debug("Close the smgw connection");
    gatewayTls->Close();
  }
}

asio::awaitable<void> ClsChannel::Loop() {
  std::size_t index = 0;
  asio::steady_timer timer(strand_);
  for (;;) {
    log_.Debug("Start connect");
    try {
      co_await Attempt();
    } catch (const boost::system::system_error& e) {
      // A stop during an attempt surfaces here as operation_aborted.
      if (!stopped_.load())
        log_.Error("Connection attempt failed", {{"error", e.code().message()}});
    }
    MarkDisconnected();
    auto wait = WaitAfter(config_.ReconnectTimeout, index);
    log_.Info("CLS channel closed will try again after wait ", {{"duration", DurationText(wait)}});
    error_code ec;
    if (!stopped_.load()) {
      timer.expires_after(wait);
      try {
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      } catch (const boost::system::system_error& e) {
        ec = e.code();
      }
    }
    if (stopped_.load() || ec) {
      log_.Debug("Read shutdown channel");
      co_return;
    }
    log_.Debug("Reconnect timeout");
    if (index + 1 < config_.ReconnectTimeout.size()) ++index;
  }
}

asio::awaitable<void> ClsChannel::Attempt() {
  if (config_.UseTlsOnly) {
    co_await AttemptDirectTls();
  } else {
    co_await AttemptThroughGateway();
  }
}

asio::awaitable<void> ClsChannel::AttemptDirectTls() {
  auto address = autosocket::JoinHostPort(config_.RemoteIPAddress, config_.RemoteIPPort);
  log_.Debug("Try to connect to the remote", {{"address", address}});
  if (!config_.TlsConfig) {
    log_.Error("Could not connect to the remote",
               {{"address", address}, {"error", "no TLS configuration"}});
    co_return;
  }
  std::shared_ptr<platform::stream::SocketTls> tls;
  error_code opEc;
  error_code ec;
  co_await autosocket::WithTimeout(
      DialAndHandshake(strand_, *config_.TlsConfig, config_.RemoteIPAddress, config_.RemoteIPPort,
                       tls, opEc),
      opEc, config_.SmgwDialTimeout, ec);
  if (ec) {
    // The peer check's own text says why a peer was refused.
    auto refused =
        tls ? crypto::brainpool::PeerVerifyError(tls->native_handle()) : platform::error::Error();
    log_.Error("Could not connect to the remote",
               {{"address", address}, {"error", refused ? refused.Text() : ec.message()}});
    co_return;
  }
  MarkConnected();
  struct CloseOnExit {
    std::shared_ptr<platform::stream::Stream> stream;
    ~CloseOnExit() { stream->Close(); }
  } closer{tls};
  co_await handler_->HandleConnection(tls);
  log_.Info("Closed the TLS connection");
  // A normal end is told to the peer; a stopped channel's loop cannot wait
  // for anything any more.
  if (!stopped_.load()) {
    error_code opEc;
    co_await autosocket::WithTimeout(tls->SendCloseNotify(opEc), opEc, kCloseNotifyTimeout, ec);
  }
}

asio::awaitable<void> ClsChannel::AttemptThroughGateway() {
  auto address = autosocket::JoinHostPort(config_.SmgwIPAddress, config_.SmgwIPPort);
  log_.Debug("Try to connect to the SMGW", {{"smgwAddress", address}});
  error_code ec;
  auto socket = co_await autosocket::DialTcp(strand_, config_.SmgwIPAddress, config_.SmgwIPPort,
                                             config_.SmgwDialTimeout, ec);
  if (ec) {
    log_.Error("Could not connect to the smwg",
               {{"smgwAddress", address}, {"error", ec.message()}});
    co_return;
  }
  PrepareRelaySocket(socket);
  MarkConnected();
  socks::GatewayLinkOptions options;
  options.remote_host = config_.RemoteIPAddress;
  options.remote_port = config_.RemoteIPPort;
  options.fqdn_only = config_.Sock5FQDNOnly;
  options.tls = config_.TlsConfig;
  options.certificate_text = crypto::certinfo::CertificateText;
  // Built before the co_await: GCC 12 may destroy temporaries of a co_await
  // expression twice.
  socks::Handover handover =
      [self = shared_from_this()](std::shared_ptr<platform::stream::Stream> tls) {
        return self->HandOver(std::move(tls));
      };
  auto link =
      socks::RunGatewayLink(std::move(socket), std::move(options), std::move(handover), log_);
  co_await std::move(link);
  log_.Info("Closed the SOCKS5 connection");
}

asio::awaitable<void> ClsChannel::HandOver(std::shared_ptr<platform::stream::Stream> tls) {
  {
    std::lock_guard lock(gatewayMutex_);
    gatewayTls_ = tls;
  }
  // A stop that came before the connection was known could not close it.
  if (stopped_.load()) co_return;
  co_await handler_->HandleConnection(tls);
}

}  // namespace orvane::connector
