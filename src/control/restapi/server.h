// The control channel's HTTP/1.1 server: one request per connection. Every
// connection lives on the server's strand of the I/O context it is given:
// the request is read, the handler chain runs there (work that may block is
// sent to a lane by the layer that knows it, see platform/lane), the answer
// is written with its head and first piece in one write, and the connection
// is closed lingeringly.
//
// Limits against slow or hostile clients: the request head must arrive
// within 30 s and the body within another 30 s, an answer must be written
// within 60 s; heads and bodies are capped at 1 MiB each (431 and 413).
// At most 64 connections are open at once, and 48 of them may still be
// reading their request (head or body). A connection whose request has been
// read is never closed for another one, but those that have not (and those
// that are done and only linger) make room: when a new connection arrives
// at the cap of 64, the oldest lingering connection is closed, or else the
// oldest one that has been reading for at least 50 ms; above the cap of
// reading ones, the oldest that has been reading for a second (a lingering
// one would leave as many reading). So a burst of clients that send their
// requests at once stays whole, while clients that trickle their heads or
// say nothing cannot keep a client that sends its request from being
// answered. Accepting waits only while no connection can make room yet.
// Running out of descriptors makes room as at the cap of 64, whatever the
// reading connections' ages.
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
  // Connections still reading their request; below max_connections.
  std::size_t max_reading = 48;
  std::size_t head_limit = 1 << 20;
  std::size_t body_limit = 1 << 20;
  // After answers of this many bytes in all, the idle work runs once the
  // server has had no connection for `idle_after`.
  std::size_t idle_work_bytes = 1 << 20;
  std::chrono::milliseconds idle_after = std::chrono::seconds(1);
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
  // Work for quiet moments (giving freed memory back): called on the
  // server's strand, see ServerLimits::idle_work_bytes; must not block.
  void SetIdleWork(std::function<void()> work);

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
