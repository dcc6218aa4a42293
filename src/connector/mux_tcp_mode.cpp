/*
 * Serves multiplex connections in plain forwarding mode. An accepted local connection is relayed
 * straight to its stream. A stream opened by the peer must first deliver one byte; only then is a
 * dial place taken and the local destination dialled, with TLS when the channel has a passive TLS
 * context. The held byte is written to the local side before the relay starts.
 */
#include "connector/mux_tcp_mode.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>

#include "connector/multiplex/stream_adapter.h"
#include "connector/mux_channel.h"
#include "connector/mux_local_link.h"
#include "connector/mux_relay.h"
#include "connector/mux_tls.h"

namespace orvane::connector {

namespace asio = boost::asio;

asio::awaitable<void> MuxTcpMode::ServeAccepted(MuxChannel& channel,
                                                std::shared_ptr<MuxConnection> connection) {
  // Named: GCC 12 may destroy a temporary of a co_await expression twice.
  auto stream = multiplex::AsPlatformStream(connection->stream);
  co_await RelayWithStream(connection->local, stream, connection->log, channel.Tasks());
}

asio::awaitable<void> MuxTcpMode::ServePeerStream(MuxChannel& channel,
                                                  std::shared_ptr<MuxConnection> connection) {
  const auto& log = connection->log;
  const auto& config = channel.Config();
  log.Info("Opened a stream, wait for data", {{"strm", connection->stream->Id()}});
  char first = 0;
  multiplex::MuxError err;
  // The local dial waits for this byte, so a stream that ends before sending data never opens a
  // local connection.
  co_await connection->stream->Read(asio::buffer(&first, 1), err);
  if (err) co_return;

  auto tls = channel.PassiveTls();
  if (config.ExtCert && !tls) co_return;  // its configuration failed, as logged at the start
  // The stream is dropped when no dial place is given.
  auto place = channel.TakeDialPlace(log, connection->stream->Id());
  if (!place) co_return;
  log.Info(tls ? "Try to open a local TLS connection" : "Try to open a local TCP connection",
           {{"addr", config.DestAddress}});
  std::string error;
  auto strand = co_await asio::this_coro::executor;
  auto serverName = ServerName(config);
  auto local = co_await DialLocal(strand, config.DestAddress, tls, serverName, error);
  if (!local) {
    log.Error(tls ? "Could not open a local TLS connection" : "Could not open a local connection",
              {{"addr", config.DestAddress}, {"err", error}});
    co_return;
  }
  // The relay's remaining copy only ends once the caller closes both streams, so the dialled side
  // is set on the connection before relaying.
  connection->local = local;
  boost::system::error_code ignored;
  // The byte read before dialling goes first, so the local side gets the stream's data in order; a
  // write error is not checked here.
  co_await local->Write(asio::buffer(&first, 1), ignored);
  auto stream = multiplex::AsPlatformStream(connection->stream);
  co_await RelayWithStream(local, stream, log, channel.Tasks());
}

}  // namespace orvane::connector
