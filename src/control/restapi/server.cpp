#include "control/restapi/server.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <map>
#include <optional>

#include "autosocket/dial.h"
#include "control/restapi/middleware.h"
#include "platform/http/write.h"
#include "platform/lane/lane.h"
#include "platform/net/accept.h"

namespace orvane::control::restapi {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using platform::error::Error;
using platform::http::Handler;
using platform::http::Request;
using platform::http::Response;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool IsOutOfDescriptors(const error_code& ec) {
  return ec.category() == boost::system::system_category() &&
         (ec.value() == EMFILE || ec.value() == ENFILE);
}

// The serving loop failed: the process ends at once, without the stop
// sequence, as nothing could be served any more.
[[noreturn]] void Fatal(const Server::LogFunc& log, const std::string& text) {
  log(text);
  std::fflush(nullptr);
  _exit(1);
}

// An absolute-form target ("http://host/path?query") as the origin form
// ("/path?query") that every layer routes by; the authority replaces Host.
void ToOriginForm(Request& request) {
  const std::string_view target = request.target();
  const std::size_t colon = target.find("://");
  if (colon == std::string_view::npos || target.empty() || target.front() == '/') {
    return;
  }
  const std::string_view scheme = target.substr(0, colon);
  if (!beast::iequals(scheme, "http") && !beast::iequals(scheme, "https")) {
    return;
  }
  const std::string_view rest = target.substr(colon + 3);
  const std::size_t path_start = rest.find_first_of("/?");
  const std::string authority(rest.substr(0, path_start));
  std::string origin = path_start == std::string_view::npos ? std::string("/")
                                                            : std::string(rest.substr(path_start));
  if (origin.front() == '?') origin.insert(origin.begin(), '/');
  request.target(origin);
  if (!authority.empty()) request.set(http::field::host, authority);
}

// The answer to a request whose work found its lane full: 503 at once
// rather than a wait that would hold the connection.
Response Unavailable(const Request& request, std::string_view reason) {
  platform::http::Head head =
      platform::http::MakeHead(http::status::service_unavailable, request.version());
  head.set(http::field::content_type, "application/json");
  head.set(http::field::retry_after, "1");
  SetCorsHeaders(head);
  return platform::http::TextAnswer(std::move(head),
                                    "{\"code\":503,\"message\":\"" + std::string(reason) + "\"}\n");
}

class Connection;

// What a connection is doing, for the caps and the stop.
enum class Phase {
  kReading,    // its request (head or body) is not complete yet
  kAnswering,  // its request is complete: it is handled and answered
  kLingering,  // answered (or refused); only waits for the client to close
};

struct Slot {
  std::shared_ptr<Connection> connection;
  Phase phase = Phase::kReading;
  std::chrono::steady_clock::time_point since;  // accepted
};

// What a connection is closed for: a place among all connections (a
// lingering one serves as well as a reading one), or among the reading ones
// (only closing a reading one lowers their number).
enum class Room { kConnection, kReading };

// How long a connection must have been reading before it makes room: at the
// cap of connections a moment, so that a burst of clients that send their
// requests at once is not cut short; for the cap of reading connections
// (below the cap of connections) a second, which only clients that trickle
// or say nothing reach.
constexpr auto kReadingAgeAtCap = std::chrono::milliseconds(50);
constexpr auto kReadingAgeForReaders = std::chrono::seconds(1);

}  // namespace

struct Server::State : std::enable_shared_from_this<Server::State> {
  State(asio::any_io_executor executor, LogFunc logger, ServerLimits server_limits)
      : io(std::move(executor)),
        strand(asio::make_strand(io)),
        log(std::move(logger)),
        limits(server_limits),
        acceptor(strand),
        slot_free(strand),
        backoff(strand),
        grace(strand),
        idle(strand),
        sweep(strand) {
    finished_future = finished.get_future().share();
  }

  awaitable<void> AcceptLoop();
  void StartConnection(tcp::socket socket);
  awaitable<void> Sweep();
  // The rest run on `strand` only.
  void SetPhase(std::uint64_t id, Phase phase);
  void ConnectionEnded(std::uint64_t id);
  // Closes a connection that has been reading for at least `age`, other than
  // `spare`, the oldest first, or for kConnection before that the oldest
  // lingering one; false when there is none.
  bool MakeRoom(Room room, std::uint64_t spare, std::chrono::steady_clock::duration age);
  // When MakeRoom with `age` could make room (now, or at the time point).
  std::chrono::steady_clock::time_point RoomAt(std::chrono::steady_clock::duration age) const;
  void Answered(std::size_t bytes);
  void BeginStop();
  void CloseAll();
  void CheckDone();

  const asio::any_io_executor io;
  const asio::strand<asio::any_io_executor> strand;
  const LogFunc log;
  const ServerLimits limits;
  Handler handler;
  std::function<void()> idle_work;
  restapi::Counters counters;
  std::string address;
  std::atomic<int> shutting_down{0};

  // Used on `strand` only.
  tcp::acceptor acceptor;
  asio::steady_timer slot_free;  // woken when a connection ends or makes room
  asio::steady_timer backoff;
  asio::steady_timer grace;
  asio::steady_timer idle;
  asio::steady_timer sweep;  // runs while there are connections
  bool sweeping = false;
  std::map<std::uint64_t, Slot> connections;  // oldest first
  std::size_t reading = 0;
  std::size_t answered_bytes = 0;  // since the idle work last ran
  std::uint64_t next_id = 0;
  bool listening = false;
  bool serving = false;
  bool stop_pending = false;  // a signal that came before serving began
  bool stopping = false;
  bool accept_ended = false;
  bool done = false;

  std::promise<void> finished;
  std::shared_future<void> finished_future;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
  using Parser = http::request_parser<http::string_body>;

 public:
  Connection(std::shared_ptr<Server::State> server, tcp::socket socket, std::uint64_t id)
      : server_(std::move(server)), socket_(std::move(socket)), id_(id) {}

  awaitable<void> Run() {
    try {
      co_await Serve();
    } catch (const std::exception& e) {
      server_->counters.failed.fetch_add(1, std::memory_order_relaxed);
      server_->log(std::string("Failed answering a request: ") + e.what());
    }
    Close();
    server_->ConnectionEnded(id_);
  }

  void Close() {
    error_code ignored;
    socket_.close(ignored);
  }

  // Closes the connection when the limit of what it waits for has passed.
  void CheckDeadline(std::chrono::steady_clock::time_point now) {
    if (now >= deadline_) {
      timed_out_ = true;
      deadline_ = std::chrono::steady_clock::time_point::max();
      Close();
    }
  }

 private:
  awaitable<void> Serve() {
    const ServerLimits& limits = server_->limits;
    beast::flat_buffer buffer;
    Parser parser;
    parser.header_limit(limits.head_limit);
    parser.body_limit(limits.body_limit);

    Expire(limits.head_timeout);
    if (const error_code ec = co_await Feed(parser, buffer, true); ec) {
      co_await Refuse(ec);
      co_return;
    }
    if (!parser.is_done()) {
      if (const auto length = parser.content_length(); length && *length > limits.body_limit) {
        co_await Refuse(http::error::body_limit);
        co_return;
      }
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        Expire(limits.write_timeout);
        if (auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(kContinue), kTuple);
            ec) {
          co_return;
        }
      }
      Expire(limits.body_timeout);
      if (const error_code ec = co_await Feed(parser, buffer, false); ec) {
        co_await Refuse(ec);
        co_return;
      }
    }
    server_->SetPhase(id_, Phase::kAnswering);
    deadline_ = std::chrono::steady_clock::time_point::max();

    Request request = parser.release();
    ToOriginForm(request);
    server_->counters.requests.fetch_add(1, std::memory_order_relaxed);
    server_->counters.in_progress.fetch_add(1, std::memory_order_relaxed);
    std::optional<Response> answer;
    try {
      answer.emplace(co_await server_->handler(request));
    } catch (const platform::lane::Busy& busy) {
      answer.emplace(Unavailable(request, busy.what()));
    } catch (...) {
      server_->counters.in_progress.fetch_sub(1, std::memory_order_relaxed);
      throw;
    }
    server_->counters.in_progress.fetch_sub(1, std::memory_order_relaxed);
    answer->head.set(http::field::connection, "close");  // one request per connection
    server_->counters.CountAnswer(answer->head.result_int());

    Expire(limits.write_timeout);
    const error_code ec = co_await Write(*answer, request.method() == http::verb::head);
    if (ec) {
      co_return;
    }
    co_await Linger();
  }

  // Reads into the parser until the head (or the whole request) is in. Our
  // own loop rather than Beast's read operations, because the parser throws
  // on a single field longer than 64 KiB, and a throw inside an I/O
  // operation would escape the I/O thread instead of reaching this task.
  awaitable<error_code> Feed(Parser& parser, beast::flat_buffer& buffer, bool head_only) {
    constexpr std::size_t kReadSize = 16 * 1024;
    while (head_only ? !parser.is_header_done() : !parser.is_done()) {
      if (buffer.size() > 0) {
        error_code ec;
        std::size_t used = 0;
        try {
          used = parser.put(buffer.data(), ec);
        } catch (const std::length_error&) {
          co_return http::error::header_limit;
        }
        buffer.consume(used);
        if (ec && ec != http::error::need_more) {
          co_return ec;
        }
        if (!ec && used > 0) {
          continue;
        }
      }
      auto [ec, n] = co_await socket_.async_read_some(buffer.prepare(kReadSize), kTuple);
      if (ec == asio::error::eof) {
        co_return parser.got_some() ? http::error::partial_message : http::error::end_of_stream;
      }
      if (ec) {
        co_return timed_out_ ? error_code(beast::error::timeout) : ec;
      }
      buffer.commit(n);
    }
    co_return error_code{};
  }

  awaitable<error_code> Write(Response& answer, bool head_only) {
    std::size_t bytes = 0;
    bool streaming = false;
    const platform::http::WriteBuffers write =
        [this, &bytes,
         &streaming](const std::vector<asio::const_buffer>& buffers) -> awaitable<error_code> {
      // Most answers go in one write; Nagle would only hold back the later
      // pieces of a streamed one.
      if (bytes > 0 && !streaming) {
        streaming = true;
        error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
      }
      auto [ec, n] = co_await asio::async_write(socket_, buffers, kTuple);
      bytes += n;
      co_return ec;
    };
    error_code ec = co_await platform::http::WriteAnswer(answer, head_only, write);
    server_->Answered(bytes);
    if (ec && timed_out_) ec = beast::error::timeout;
    CountTimeout(ec);
    co_return ec;
  }

  // A request that could not be read: answered when the client can still
  // read an answer, then closed.
  awaitable<void> Refuse(const error_code& ec) {
    CountTimeout(ec);
    std::string body;
    std::string type = "text/plain; charset=utf-8";
    http::status status = http::status::bad_request;
    if (ec == http::error::header_limit) {
      status = http::status::request_header_fields_too_large;
      body = "request head too large\n";
    } else if (ec == http::error::body_limit) {
      status = http::status::payload_too_large;
      type = "application/json";
      body = "{\"code\":413,\"message\":\"request body larger than " +
             std::to_string(server_->limits.body_limit) + " bytes\"}\n";
    } else if (ec.category() == make_error_code(http::error::end_of_stream).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message) {
      body = "bad request: " + ec.message() + "\n";
    } else {
      co_return;  // the client went away or took too long
    }
    server_->SetPhase(id_, Phase::kLingering);
    platform::http::Head head = platform::http::MakeHead(status, 11);
    head.set(http::field::content_type, type);
    SetCorsHeaders(head);
    head.set(http::field::connection, "close");
    Response answer = platform::http::TextAnswer(std::move(head), std::move(body));
    Expire(server_->limits.write_timeout);
    if (!co_await Write(answer, false)) {
      co_await Linger();
    }
  }

  // Closes lingeringly: no more sending, then the rest of what the client
  // sends is read and dropped for a short while, so that unread bytes do not
  // make the kernel reset the connection before the client has the answer.
  awaitable<void> Linger() {
    server_->SetPhase(id_, Phase::kLingering);
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    Expire(server_->limits.linger);
    std::array<char, 4096> sink;
    std::size_t dropped = 0;
    while (dropped < server_->limits.body_limit) {
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(sink), kTuple);
      if (ec) {
        break;
      }
      dropped += n;
    }
  }

  // The connection is closed when `limit` passes before the next Expire
  // (the server's sweep looks; no timer of its own to arm and cancel).
  void Expire(std::chrono::milliseconds limit) {
    deadline_ = std::chrono::steady_clock::now() + limit;
  }

  void CountTimeout(const error_code& ec) {
    if (ec == beast::error::timeout) {
      server_->counters.timed_out.fetch_add(1, std::memory_order_relaxed);
    }
  }

  const std::shared_ptr<Server::State> server_;
  tcp::socket socket_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  const std::uint64_t id_;
  bool timed_out_ = false;
};

}  // namespace

awaitable<void> Server::State::AcceptLoop() {
  platform::net::AcceptBackoff pauses;
  bool client_waits = false;  // a connection is there for the next accept
  while (!stopping) {
    if (connections.size() >= limits.max_connections) {
      // Wait until a connection ends, or one that still reads is old
      // enough to make room (never, while every request is complete).
      const auto room = RoomAt(kReadingAgeAtCap);
      if (room > std::chrono::steady_clock::now()) {
        slot_free.expires_at(room);
        co_await slot_free.async_wait(kTuple);
        continue;
      }
    }
    auto [ec, socket] = co_await acceptor.async_accept(strand, kTuple);
    if (stopping) {
      break;
    }
    if (ec == asio::error::operation_aborted) {
      continue;  // the cap was reached meanwhile (SetPhase)
    }
    if (ec) {
      if (!platform::net::IsPassingAcceptError(ec)) {
        Fatal(log, ec.message());
      }
      // A descriptor held by a connection that has not sent its request
      // yet is better spent on one that waits. accept(2) fails for want of
      // a descriptor before it looks for a connection, so room is made only
      // once one is there (the listener is readable) and still gets none.
      if (IsOutOfDescriptors(ec)) {
        if (!client_waits) {
          auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, kTuple);
          client_waits = !wait_ec;
          continue;
        }
        client_waits = false;
        if (MakeRoom(Room::kConnection, next_id, {})) continue;
      }
      const auto delay = pauses.Next();
      log("Accept error: " + ec.message() + "; retrying in " + std::to_string(delay.count()) +
          "ms");
      backoff.expires_after(delay);
      co_await backoff.async_wait(kTuple);
      continue;
    }
    pauses.Reset();
    client_waits = false;
    const std::uint64_t id = next_id;
    StartConnection(std::move(socket));
    if (connections.size() > limits.max_connections) {
      MakeRoom(Room::kConnection, id, kReadingAgeAtCap);
    } else if (reading > limits.max_reading) {
      MakeRoom(Room::kReading, id, kReadingAgeForReaders);
    }
  }
  accept_ended = true;
  CheckDone();
}

void Server::State::StartConnection(tcp::socket socket) {
  const std::uint64_t id = next_id++;
  auto connection = std::make_shared<Connection>(shared_from_this(), std::move(socket), id);
  connections.emplace(id, Slot{connection, Phase::kReading, std::chrono::steady_clock::now()});
  ++reading;
  idle.cancel();
  counters.connections.fetch_add(1, std::memory_order_relaxed);
  counters.open_connections.fetch_add(1, std::memory_order_relaxed);
  if (!sweeping) {
    sweeping = true;
    asio::co_spawn(strand, Sweep(), [self = shared_from_this()](std::exception_ptr) {});
  }
  asio::co_spawn(strand, connection->Run(),
                 [connection, self = shared_from_this()](std::exception_ptr e) {
                   if (e) {
                     self->log("Connection task ended by an unexpected failure");
                   }
                 });
}

void Server::State::SetPhase(std::uint64_t id, Phase phase) {
  const auto found = connections.find(id);
  if (found == connections.end() || found->second.phase == phase) {
    return;
  }
  if (found->second.phase == Phase::kReading) --reading;
  if (phase == Phase::kReading) ++reading;
  found->second.phase = phase;
  if (phase != Phase::kAnswering) {
    slot_free.cancel();  // it may make room now
  } else if (connections.size() >= limits.max_connections &&
             RoomAt(kReadingAgeAtCap) == std::chrono::steady_clock::time_point::max()) {
    // A connection accepted now could neither be served nor make room:
    // stop accepting until one ends.
    error_code ignored;
    acceptor.cancel(ignored);
  }
  if (stopping && phase == Phase::kLingering) {
    found->second.connection->Close();
  }
}

// Every time limit of the connections, checked a few times per shortest
// limit: one timer for all of them, armed a few times a second rather than
// several times per request.
awaitable<void> Server::State::Sweep() {
  const auto shortest = std::min({limits.head_timeout, limits.body_timeout, limits.write_timeout,
                                  limits.linger, limits.stop_grace});
  const auto period =
      std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
  while (!connections.empty()) {
    sweep.expires_after(period);
    co_await sweep.async_wait(kTuple);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [id, slot] : connections) slot.connection->CheckDeadline(now);
  }
  sweeping = false;
}

bool Server::State::MakeRoom(Room room, std::uint64_t spare,
                             std::chrono::steady_clock::duration age) {
  const auto now = std::chrono::steady_clock::now();
  auto victim = connections.end();
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    if (it->second.phase == Phase::kLingering && room == Room::kConnection) {
      victim = it;
      break;
    }
    if (it->second.phase == Phase::kReading && it->first != spare &&
        it->second.since + age <= now && victim == connections.end()) {
      victim = it;
    }
  }
  if (victim == connections.end()) {
    return false;
  }
  if (victim->second.phase == Phase::kReading) --reading;
  victim->second.connection->Close();
  // Its task ends soon and finds no slot: it no longer counts.
  connections.erase(victim);
  return true;
}

std::chrono::steady_clock::time_point Server::State::RoomAt(
    std::chrono::steady_clock::duration age) const {
  auto at = std::chrono::steady_clock::time_point::max();
  for (const auto& [id, slot] : connections) {
    if (slot.phase == Phase::kLingering) return {};
    if (slot.phase == Phase::kReading) at = std::min(at, slot.since + age);
  }
  return at;
}

void Server::State::ConnectionEnded(std::uint64_t id) {
  counters.open_connections.fetch_sub(1, std::memory_order_relaxed);
  const auto found = connections.find(id);
  if (found != connections.end()) {
    if (found->second.phase == Phase::kReading) --reading;
    connections.erase(found);
  }
  slot_free.cancel();
  if (connections.empty() && idle_work && answered_bytes >= limits.idle_work_bytes && !stopping) {
    idle.expires_after(limits.idle_after);
    idle.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec && self->connections.empty() && !self->stopping) {
        self->answered_bytes = 0;
        self->idle_work();
      }
    });
  }
  CheckDone();
}

void Server::State::Answered(std::size_t bytes) { answered_bytes += bytes; }

void Server::State::BeginStop() {
  if (stopping) {
    log("already shutting down");
    return;
  }
  stopping = true;
  shutting_down.fetch_add(1);
  log("shutdown initiated");
  error_code ec;
  acceptor.close(ec);
  if (ec) {
    log("[ERROR] " + ec.message());
  }
  slot_free.cancel();
  backoff.cancel();
  idle.cancel();
  // Connections that wait for their request or have been answered close at
  // once; those whose request is being answered are left alone.
  for (const auto& [id, slot] : connections) {
    if (slot.phase != Phase::kAnswering) {
      slot.connection->Close();
    }
  }
  grace.expires_after(limits.stop_grace);
  grace.async_wait([self = shared_from_this()](const error_code& ec) {
    if (!ec) {
      self->CloseAll();
    }
  });
  CheckDone();
}

void Server::State::CloseAll() {
  if (!connections.empty()) {
    log("Closing " + std::to_string(connections.size()) +
        " connections still busy after the grace period");
  }
  for (const auto& [id, slot] : connections) {
    slot.connection->Close();
  }
}

void Server::State::CheckDone() {
  if (!stopping || !accept_ended || counters.open_connections.load() != 0 || done) {
    return;
  }
  done = true;
  grace.cancel();
  log("Stopped serving orvane at http://" + address);
  finished.set_value();
}

Server::Server(asio::any_io_executor io, LogFunc log, ServerLimits limits)
    : state_(std::make_shared<State>(std::move(io), std::move(log), limits)) {}

Server::~Server() = default;

void Server::SetHandler(Handler handler) { state_->handler = std::move(handler); }

void Server::SetIdleWork(std::function<void()> work) { state_->idle_work = std::move(work); }

Error Server::Listen() {
  State& s = *state_;
  if (s.listening) {
    return {};
  }
  const std::string wanted = autosocket::JoinHostPort(Host, Port);
  const auto failure = [&](const char* step, const error_code& ec) {
    return Error::New("listen tcp " + wanted + ": " + step + ": " + ec.message());
  };
  error_code ec;
  tcp::resolver resolver(s.io);
  const auto endpoints = resolver.resolve(
      Host, std::to_string(Port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) {
    return failure("lookup", ec);
  }
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  if (s.acceptor.open(endpoint.protocol(), ec); ec) {
    return failure("socket", ec);
  }
  s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (s.acceptor.bind(endpoint, ec); ec) {
    s.acceptor.close();
    return failure("bind", ec);
  }
  if (s.acceptor.listen(tcp::acceptor::max_listen_connections, ec); ec) {
    s.acceptor.close();
    return failure("listen", ec);
  }
  const tcp::endpoint local = s.acceptor.local_endpoint(ec);
  if (ec) {
    s.acceptor.close();
    return failure("address", ec);
  }
  Host = local.address().to_string();
  Port = local.port();
  s.address = autosocket::JoinHostPort(Host, Port);
  s.listening = true;
  return {};
}

Error Server::Serve() {
  if (Error err = Listen()) {
    return err;
  }
  if (!state_->handler) {
    return Error::New("can't create the default handler, as no api is set");
  }
  state_->log("Serving orvane at http://" + state_->address);
  asio::post(state_->strand, [self = state_] {
    self->serving = true;
    asio::co_spawn(self->strand, self->AcceptLoop(), [self](std::exception_ptr failure) {
      if (failure) {
        Fatal(self->log, "the serving loop failed");
      }
    });
    if (self->stop_pending) {
      self->BeginStop();
    }
  });
  state_->finished_future.wait();
  return {};
}

void Server::OnStopSignal() {
  asio::post(state_->strand, [self = state_] {
    if (!self->serving) {
      self->stop_pending = true;
      return;
    }
    self->BeginStop();
  });
}

void Server::Shutdown() {
  if (state_->shutting_down.load() != 0) {
    state_->log("already shutting down");
    return;
  }
  std::promise<bool> began;
  asio::post(state_->strand, [self = state_, &began] {
    if (self->serving) {
      self->BeginStop();
    }
    began.set_value(self->serving);
  });
  if (began.get_future().get()) {
    state_->finished_future.wait();
  }
}

std::string Server::Address() const { return state_->address; }

const restapi::Counters& Server::Counters() const { return state_->counters; }

}  // namespace orvane::control::restapi
