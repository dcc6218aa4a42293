#include "control/restapi/server.h"

#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "autosocket/dial.h"
#include "control/restapi/head_edit.h"
#include "control/restapi/middleware.h"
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

// The serving loop failed: the process ends at once, without the stop
// sequence, as nothing could be served any more.
[[noreturn]] void Fatal(const Server::LogFunc& log, const std::string& text) {
  log(text);
  std::fflush(nullptr);
  _exit(1);
}

class Connection;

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
        grace(strand) {
    finished_future = finished.get_future().share();
  }

  awaitable<void> AcceptLoop();
  void StartConnection(tcp::socket socket);
  void ConnectionEnded(std::uint64_t id);
  void BeginStop();
  void CloseAll();
  void CheckDone();

  // Runs the handler (and this server's edit of the answer's head) on the
  // worker pool and resumes the caller on its own strand.
  awaitable<std::optional<Response>> OnWorkers(const Request& request);

  const asio::any_io_executor io;
  const asio::strand<asio::any_io_executor> strand;
  const LogFunc log;
  const ServerLimits limits;
  Handler handler;
  restapi::Counters counters;
  std::string address;
  std::atomic<int> shutting_down{0};

  // Used on `strand` only.
  tcp::acceptor acceptor;
  asio::steady_timer slot_free;  // woken when a connection ends
  asio::steady_timer backoff;
  asio::steady_timer grace;
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections;
  std::uint64_t next_id = 0;
  bool listening = false;
  bool serving = false;
  bool stop_pending = false;  // a signal that came before serving began
  bool stopping = false;
  bool accept_ended = false;
  bool done = false;

  std::promise<void> finished;
  std::shared_future<void> finished_future;

  // The handlers' threads, started with the first request: an idle service
  // keeps no blocked threads (each holds stack pages). Last, so that it is
  // joined before anything its tasks might touch goes.
  asio::thread_pool& Workers() {
    std::call_once(workers_started, [this] { workers.emplace(limits.workers); });
    return *workers;
  }
  std::once_flag workers_started;
  std::optional<asio::thread_pool> workers;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
  using Parser = http::request_parser<http::string_body>;

 public:
  Connection(std::shared_ptr<Server::State> server, tcp::socket socket, std::uint64_t id)
      : server_(std::move(server)), stream_(std::move(socket)), id_(id) {}

  asio::any_io_executor Executor() { return stream_.get_executor(); }

  awaitable<void> Run() {
    try {
      co_await Serve();
    } catch (const std::exception& e) {
      server_->counters.failed.fetch_add(1, std::memory_order_relaxed);
      server_->log(std::string("Failed answering a request: ") + e.what());
    }
    stream_.close();
    server_->ConnectionEnded(id_);
  }

  // At stop: a connection that waits for its request or has been answered
  // is closed at once; one whose request is being answered is left alone.
  void CloseIfIdle() {
    if (!busy_) {
      stream_.close();
    }
  }

  void Close() { stream_.close(); }

 private:
  awaitable<void> Serve() {
    const ServerLimits& limits = server_->limits;
    beast::flat_buffer buffer;
    Parser parser;
    parser.header_limit(limits.head_limit);
    parser.body_limit(limits.body_limit);

    stream_.expires_after(limits.head_timeout);
    if (const error_code ec = co_await Feed(parser, buffer, true); ec) {
      co_await Refuse(ec);
      co_return;
    }
    busy_ = true;
    if (!parser.is_done()) {
      if (const auto length = parser.content_length(); length && *length > limits.body_limit) {
        co_await Refuse(http::error::body_limit);
        co_return;
      }
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> proceed(http::status::continue_, 11);
        stream_.expires_after(limits.write_timeout);
        if (auto [ec, n] = co_await http::async_write(stream_, proceed, kTuple); ec) {
          co_return;
        }
      }
      stream_.expires_after(limits.body_timeout);
      if (const error_code ec = co_await Feed(parser, buffer, false); ec) {
        co_await Refuse(ec);
        co_return;
      }
    }
    stream_.expires_never();

    const Request request = parser.release();
    server_->counters.requests.fetch_add(1, std::memory_order_relaxed);
    std::optional<Response> answer = co_await server_->OnWorkers(request);

    stream_.expires_after(limits.write_timeout);
    auto [ec, n] = co_await beast::async_write(stream_, std::move(*answer), kTuple);
    busy_ = false;
    if (ec) {
      CountTimeout(ec);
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
      auto [ec, n] = co_await stream_.async_read_some(buffer.prepare(kReadSize), kTuple);
      if (ec == asio::error::eof) {
        co_return parser.got_some() ? http::error::partial_message : http::error::end_of_stream;
      }
      if (ec) {
        co_return ec;
      }
      buffer.commit(n);
    }
    co_return error_code{};
  }

  // A request that could not be read: answered when the client can still
  // read an answer, then closed.
  awaitable<void> Refuse(const error_code& ec) {
    busy_ = false;
    CountTimeout(ec);
    http::response<http::string_body> answer;
    if (ec == http::error::header_limit) {
      answer.result(http::status::request_header_fields_too_large);
      answer.set(http::field::content_type, "text/plain; charset=utf-8");
      answer.body() = "request head too large\n";
    } else if (ec == http::error::body_limit) {
      answer.result(http::status::payload_too_large);
      answer.set(http::field::content_type, "application/json");
      answer.body() = "{\"code\":413,\"message\":\"request body larger than " +
                      std::to_string(server_->limits.body_limit) + " bytes\"}\n";
    } else if (ec.category() == make_error_code(http::error::end_of_stream).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message) {
      answer.result(http::status::bad_request);
      answer.set(http::field::content_type, "text/plain; charset=utf-8");
      answer.body() = "bad request: " + ec.message() + "\n";
    } else {
      co_return;  // the client went away or took too long
    }
    SetCorsHeaders(answer.base());
    answer.keep_alive(false);
    answer.prepare_payload();
    stream_.expires_after(server_->limits.write_timeout);
    if (auto [wec, n] = co_await http::async_write(stream_, answer, kTuple); !wec) {
      co_await Linger();
    }
  }

  // Closes lingeringly: no more sending, then the rest of what the client
  // sends is read and dropped for a short while, so that unread bytes do not
  // make the kernel reset the connection before the client has the answer.
  awaitable<void> Linger() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(server_->limits.linger);
    std::array<char, 4096> sink;
    std::size_t dropped = 0;
    while (dropped < server_->limits.body_limit) {
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(sink), kTuple);
      if (ec) {
        break;
      }
      dropped += n;
    }
  }

  void CountTimeout(const error_code& ec) {
    if (ec == beast::error::timeout) {
      server_->counters.timed_out.fetch_add(1, std::memory_order_relaxed);
    }
  }

  const std::shared_ptr<Server::State> server_;
  beast::tcp_stream stream_;
  const std::uint64_t id_;
  bool busy_ = false;  // a complete request is being answered
};

}  // namespace

awaitable<std::optional<Response>> Server::State::OnWorkers(const Request& request) {
  using Signature = void(std::exception_ptr, std::optional<Response>);
  auto initiation = [this, &request](auto completion) {
    asio::post(Workers(), [this, &request, completion = std::move(completion)]() mutable {
      std::exception_ptr failure;
      std::optional<Response> answer;
      counters.in_progress.fetch_add(1, std::memory_order_relaxed);
      try {
        answer.emplace(EditHead(handler(request), [this](Head& head) {
          head.set(http::field::connection, "close");  // one request per connection
          counters.CountAnswer(head.result_int());
        }));
      } catch (...) {
        failure = std::current_exception();
      }
      counters.in_progress.fetch_sub(1, std::memory_order_relaxed);
      auto executor = asio::get_associated_executor(completion);
      asio::dispatch(executor, [completion = std::move(completion), failure,
                                answer = std::move(answer)]() mutable {
        std::move(completion)(failure, std::move(answer));
      });
    });
  };
  return asio::async_initiate<decltype(asio::use_awaitable), Signature>(initiation,
                                                                        asio::use_awaitable);
}

awaitable<void> Server::State::AcceptLoop() {
  platform::net::AcceptBackoff pauses;
  while (!stopping) {
    if (connections.size() >= limits.max_connections) {
      slot_free.expires_at(asio::steady_timer::time_point::max());
      co_await slot_free.async_wait(kTuple);
      continue;
    }
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), kTuple);
    if (stopping) {
      break;
    }
    if (ec) {
      if (!platform::net::IsPassingAcceptError(ec)) {
        Fatal(log, ec.message());
      }
      const auto delay = pauses.Next();
      log("Accept error: " + ec.message() + "; retrying in " + std::to_string(delay.count()) +
          "ms");
      backoff.expires_after(delay);
      co_await backoff.async_wait(kTuple);
      continue;
    }
    pauses.Reset();
    StartConnection(std::move(socket));
  }
  accept_ended = true;
  CheckDone();
}

void Server::State::StartConnection(tcp::socket socket) {
  // Answers are small and written whole; Nagle would only hold back the last
  // piece of a streamed one.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  const std::uint64_t id = next_id++;
  auto connection = std::make_shared<Connection>(shared_from_this(), std::move(socket), id);
  connections.emplace(id, connection);
  counters.connections.fetch_add(1, std::memory_order_relaxed);
  counters.open_connections.fetch_add(1, std::memory_order_relaxed);
  auto run = connection->Run();
  asio::co_spawn(connection->Executor(), std::move(run),
                 [connection, self = shared_from_this()](std::exception_ptr failure) {
                   if (failure) {
                     self->log("Connection task ended by an unexpected failure");
                   }
                 });
}

void Server::State::ConnectionEnded(std::uint64_t id) {
  counters.open_connections.fetch_sub(1, std::memory_order_relaxed);
  asio::post(strand, [self = shared_from_this(), id] {
    self->connections.erase(id);
    self->slot_free.cancel();
    self->CheckDone();
  });
}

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
  for (const auto& [id, weak] : connections) {
    if (auto connection = weak.lock()) {
      asio::post(connection->Executor(), [connection] { connection->CloseIfIdle(); });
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
  for (const auto& [id, weak] : connections) {
    if (auto connection = weak.lock()) {
      asio::post(connection->Executor(), [connection] { connection->Close(); });
    }
  }
}

void Server::State::CheckDone() {
  if (!stopping || !accept_ended || !connections.empty() || done) {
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
