/*
 * Builds dial address text and bounds a connect by a time limit: DialTcp and ConnectTcp each hand
 * a coroutine that reports into its own local error code to WithTimeout, which either awaits it
 * directly or races it against a timer and then takes the error of whichever side finished first.
 * On any error the socket is closed before it is handed back. SetKeepAlive turns keep-alive on
 * through asio and then sets the Linux idle and interval options.
 */
#include "autosocket/dial.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <variant>

namespace orvane::autosocket {
namespace {

using asio::ip::tcp;
using Duration = std::chrono::steady_clock::duration;

// The operations below report through `ec` and never throw, so that the
// racing operator treats every outcome as a completion: asio throws when an
// operation starts in a coroutine that is cancelled already.
asio::awaitable<void> ResolveAndConnect(tcp::socket& socket, std::string host, int port,
                                        error_code& ec) {
  try {
    tcp::resolver resolver(socket.get_executor());
    auto endpoints = co_await resolver.async_resolve(host, std::to_string(port),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    // A failed resolve leaves its error in `ec` and no connect is tried.
    if (ec) co_return;
    co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
}

asio::awaitable<void> ConnectOne(tcp::socket& socket, tcp::endpoint remote, error_code& ec) {
  try {
    co_await socket.async_connect(remote, asio::redirect_error(asio::use_awaitable, ec));
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
}

asio::awaitable<void> Expire(Duration timeout, error_code& ec) {
  try {
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
}

}  // namespace

// For example ("::1", 80) gives "[::1]:80" and ("example.com", 443) gives "example.com:443".
std::string JoinHostPort(std::string_view host, int port) {
  std::string text;
  if (host.find(':') != std::string_view::npos) {
    text.append("[").append(host).append("]");
  } else {
    text.append(host);
  }
  return text.append(":").append(std::to_string(port));
}

asio::awaitable<void> WithTimeout(asio::awaitable<void> op, const error_code& opEc,
                                  Duration timeout, error_code& ec) {
  // Without a limit no timer runs, so the op's own error becomes the result.
  if (timeout <= Duration::zero()) {
    co_await std::move(op);
    ec = opEc;
    co_return;
  }
  using namespace asio::experimental::awaitable_operators;
  error_code timerEc;
  auto winner = co_await (std::move(op) || Expire(timeout, timerEc));
  // Index 0 of the variant means the op finished before the timer.
  if (winner.index() == 0) {
    ec = opEc;
  } else {
    // A timer that ends with an error of its own, such as operation_aborted when this coroutine is
    // cancelled, keeps that error; a timer that simply expired reports timed_out.
    ec = timerEc ? timerEc : error_code(asio::error::timed_out);
  }
}

asio::awaitable<tcp::socket> DialTcp(asio::any_io_executor executor, std::string host, int port,
                                     Duration timeout, error_code& ec) {
  tcp::socket socket(executor);
  error_code connectEc;
  co_await WithTimeout(ResolveAndConnect(socket, std::move(host), port, connectEc), connectEc,
                       timeout, ec);
  // The close reports into connectEc, which is no longer read, so `ec` keeps the dial's error; the
  // closed socket is still returned.
  if (ec) socket.close(connectEc);
  co_return socket;
}

asio::awaitable<void> ConnectTcp(tcp::socket& socket, tcp::endpoint remote, Duration timeout,
                                 error_code& ec) {
  error_code connectEc;
  co_await WithTimeout(ConnectOne(socket, remote, connectEc), connectEc, timeout, ec);
  if (ec) socket.close(connectEc);
}

void SetKeepAlive(tcp::socket& socket, std::chrono::seconds period) {
  error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  // The same count serves as idle time and probe interval; for example 30 s gives TCP_KEEPIDLE 30
  // and TCP_KEEPINTVL 30.
  int seconds = static_cast<int>(period.count());
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

}  // namespace orvane::autosocket
