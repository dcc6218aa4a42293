/*
 * Tests whether each result's destination accepts a TCP connection. For every result it parses the
 * destination as a request URI, checks the port text, dials with a timeout, closes the socket at
 * once and marks the result successful. DialChecks starts one coroutine per result on the caller's
 * executor. It then sleeps on a timer that never expires by itself; the handler of the last dial
 * to end cancels that timer, which wakes the waiter. RunDialChecks does the same on an io_context
 * of its own. Results are written in place, so the vector must stay alive until the wait ends.
 */
#include "services/profiles/dial_check.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>

#include "autosocket/dial.h"
#include "control/models/uri.h"

namespace orvane::services::profiles {

namespace asio = boost::asio;
using control::models::CommunicationTestResult;

namespace {

// The port of a host part, or the text of why it cannot be dialled.
bool ParsePort(const std::string& hostPort, const std::string& portText, int& port,
               std::string& details) {
  if (portText.empty()) {
    details = "dial tcp: address " + hostPort + ": missing port in address";
    return false;
  }
  // The whole text must be consumed and fit 0..65535: "80a" stops at 'a' and is refused, "99999"
  // parses but is too large, and "-1" parses but is below 0.
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
    details = "dial tcp: address " + hostPort + ": invalid port";
    return false;
  }
  return true;
}

asio::awaitable<void> DialOne(CommunicationTestResult& result,
                              std::chrono::steady_clock::duration timeout,
                              const platform::log::Logger& log) {
  const std::string address = result.DestAddress.value_or("");
  const auto uri = control::models::ParseRequestUri(address);
  // An unparsable address is logged at error level and leaves Details empty and Success false.
  if (!uri) {
    log.Error("Dial test failed", {{"addr", address}, {"err", uri.error()}});
    co_return;
  }
  int port = 0;
  if (!ParsePort(uri->HostPort, uri->Port(), port, result.Details)) {
    log.Debug("Dial test failed", {{"addr", uri->HostPort}, {"err", result.Details}});
    co_return;
  }
  boost::system::error_code ec;
  auto socket = co_await autosocket::DialTcp(co_await asio::this_coro::executor, uri->Hostname(),
                                             port, timeout, ec);
  if (ec) {
    result.Details = "dial tcp " + uri->HostPort + ": " + ec.message();
    log.Debug("Dial test failed", {{"addr", uri->HostPort}, {"err", result.Details}});
    co_return;
  }
  // The connection only proves reachability; nothing is sent on it.
  socket.close(ec);
  log.Debug("Dial test success", {{"addr", uri->HostPort}});
  result.Success = true;
}

}  // namespace

asio::awaitable<void> DialChecks(std::vector<CommunicationTestResult>& results,
                                 std::chrono::steady_clock::duration timeout,
                                 const platform::log::Logger& log) {
  const auto executor = co_await asio::this_coro::executor;
  // Counts dials not yet ended. The handlers and this coroutine share the caller's executor, which
  // the header requires to run one thing at a time, so a plain counter is enough.
  std::size_t running = results.size();
  // Its expiry is the largest time point, so only cancel() ends a wait on it.
  asio::steady_timer all_ended(executor, asio::steady_timer::time_point::max());
  for (auto& result : results) {
    asio::co_spawn(executor, DialOne(result, timeout, log),
                   [&log, &running, &all_ended](std::exception_ptr e) {
                     if (e) {
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                         log.Error("Dial test failed", {{"err", ex.what()}});
                       }
                     }
                     // Only the last dial to end cancels the timer; any exception is logged and
                     // still counted as an ended dial.
                     if (--running == 0) all_ended.cancel();
                   });
  }
  // With no results, running is 0 and no wait starts. After each wake-up the counter is checked
  // again, and the cancellation error is captured in ec so that it does not throw.
  while (running > 0) {
    boost::system::error_code ec;
    co_await all_ended.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

void RunDialChecks(std::vector<CommunicationTestResult>& results,
                   std::chrono::steady_clock::duration timeout, const platform::log::Logger& log) {
  asio::io_context io;
  // run() returns once DialChecks and every dial it spawned have ended and no work is left.
  asio::co_spawn(io, DialChecks(results, timeout, log), asio::detached);
  io.run();
}

}  // namespace orvane::services::profiles
