// Test plumbing: a connected loopback TCP pair on one io_context, and running
// a coroutine to its end with an upper bound.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace orvane::connector::socks::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Loopback {
  asio::io_context io;
  tcp::socket ours{io};
  tcp::socket peer{io};  // the test's side, used with blocking calls

  Loopback() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    ours.connect(acceptor.local_endpoint());
    acceptor.accept(peer);
    // The test's blocking reads fail rather than hang when our side is silent.
    timeval limit{10, 0};
    ::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
};

// Runs `coro` on `io` until it ends; nullopt when it does not end within
// `limit` (a hang is the fault some tests look for).
template <class T>
std::optional<T> RunFor(asio::io_context& io, asio::awaitable<T> coro,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  struct Outcome {
    std::optional<T> result;
    std::exception_ptr failure;
  };
  auto outcome = std::make_shared<Outcome>();
  asio::co_spawn(io, std::move(coro), [outcome](std::exception_ptr e, T value) {
    outcome->failure = e;
    if (!e) outcome->result = std::move(value);
  });
  io.restart();
  auto end = std::chrono::steady_clock::now() + limit;
  while (!outcome->result && !outcome->failure && std::chrono::steady_clock::now() < end) {
    io.run_one_for(std::chrono::milliseconds(20));
  }
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  return outcome->result;
}

// The same for a coroutine without a result: true when it ended.
inline bool RunFor(asio::io_context& io, asio::awaitable<void> coro,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto done = [](asio::awaitable<void> inner) -> asio::awaitable<bool> {
    co_await std::move(inner);
    co_return true;
  };
  return RunFor(io, done(std::move(coro)), limit).has_value();
}

}  // namespace orvane::connector::socks::testing
