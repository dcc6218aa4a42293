// The control channel's HTTP/1.1 server: one request per connection, each
// answered by the handler on a small worker pool so that slow operations
// (key generation, dial tests, PKI calls, file writes) never stall an I/O
// thread; the answer is written on the connection's strand, then the
// connection is closed lingeringly.
//
// Limits against slow or hostile clients: the request head must arrive
// within 30 s and the body within another 30 s, an answer must be written
// within 60 s; heads and bodies are capped at 1 MiB each (431 and 413); at
// most 64 connections are open at once (accepting pauses at the cap).
//
// Stopping (a stop signal or Shutdown): the listener closes, connections
// that have no complete request head yet (or are past their answer) close
// at once, requests in progress get 10 s of grace before their connections
// are closed too; Serve returns once every connection has ended and every
// handler call has returned, so no request is handled after it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "control/restapi/counters.h"
#include "platform/error/error.h"
#include "platform/http/types.h"

namespace orvane::control::restapi {

struct ServerLimits {
  std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds body_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds stop_grace = std::chrono::seconds(10);
  // How long a closing connection waits for the client to stop sending.
  std::chrono::milliseconds linger = std::chrono::seconds(2);
  std::size_t max_connections = 64;
  std::size_t head_limit = 1 << 20;
  std::size_t body_limit = 1 << 20;
  unsigned workers = 8;
};

class Server {
 public:
  // The control channel's log: receives each finished message.
  using LogFunc = std::function<void(std::string_view)>;

  // Runs its sockets on `io` (whose threads the caller runs until Serve has
  // returned) and logs through `log`.
  Server(boost::asio::any_io_executor io, LogFunc log, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Set before Listen. After it, the address actually listened on.
  std::string Host;
  int Port = 0;

  void SetHandler(platform::http::Handler handler);

  // Opens the listener on Host:Port ("[host]:port" for a host with a colon)
  // and stores the actual address; nothing to do when already listening.
  platform::error::Error Listen();
  // Listens when not yet done (its error is returned and nothing starts),
  // then serves until stopped. A failure of the serving loop itself (other
  // than the passing errors of accepting, which are retried) ends the
  // process with status 1.
  platform::error::Error Serve();

  // A stop signal (SIGINT, SIGTERM), from any thread: the first one stops
  // serving ("shutdown initiated"), later ones log "already shutting down".
  // One given before Serve stops it as soon as it has begun.
  void OnStopSignal();
  // The stop request of the entry point: stops as a signal does and waits
  // until Serve is done; only logs "already shutting down" when stopping has
  // already begun. Nothing to do when Serve never began.
  void Shutdown();

  // The listener's address as host:port ([host]:port for IPv6).
  std::string Address() const;
  const restapi::Counters& Counters() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane::control::restapi
