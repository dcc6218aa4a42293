// Dialling helpers shared by the local TCP client and the CLS channel: the
// dial address text, a resolve-and-connect bounded by a time limit and the
// TCP keep-alive period.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <string>
#include <string_view>

namespace orvane::autosocket {

namespace asio = boost::asio;
using boost::system::error_code;

// "host:port"; a host holding a colon (an IPv6 literal) is put in brackets.
std::string JoinHostPort(std::string_view host, int port);

// Resolves `host` and connects to the first address that accepts. A positive
// `timeout` bounds resolving and connecting together (the error is then
// asio::error::timed_out); zero or less means no limit of its own. The socket
// is bound to `executor`; a cancelled coroutine ends with operation_aborted.
asio::awaitable<asio::ip::tcp::socket> DialTcp(asio::any_io_executor executor, std::string host,
                                               int port,
                                               std::chrono::steady_clock::duration timeout,
                                               error_code& ec);

// Connects `socket` to one endpoint under the same time-limit rule; closing
// the socket meanwhile aborts the dial.
asio::awaitable<void> ConnectTcp(asio::ip::tcp::socket& socket, asio::ip::tcp::endpoint remote,
                                 std::chrono::steady_clock::duration timeout, error_code& ec);

// Runs `op`, which reports its outcome into `opEc`, against a time limit: `ec`
// becomes `opEc`, or asio::error::timed_out when the limit passed first (the
// op is then cancelled and awaited before this returns). Zero or less means
// no limit. `op` must not throw.
asio::awaitable<void> WithTimeout(asio::awaitable<void> op, const error_code& opEc,
                                  std::chrono::steady_clock::duration timeout, error_code& ec);

// Switches TCP keep-alive on with `period` as both idle time and probe
// interval (Linux socket options).
void SetKeepAlive(asio::ip::tcp::socket& socket, std::chrono::seconds period);

}  // namespace orvane::autosocket
