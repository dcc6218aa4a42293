/*
 * Forwards one connection of the CLS channel to a local TCP service. HandleConnection dials the
 * configured local address, then runs two Pipe copies on the strand, one per direction, and each
 * leaves its result in its own one-slot queue. The handler waits for the first of the two results
 * or for Close. On return, CloseInOrder shuts the local connection before the CLS one. A close
 * raised while the dial is pending stops the handler before any copy starts.
 */
#include "connector/tcp_handler.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <climits>
#include <utility>

#include "autosocket/dial.h"
#include "autosocket/tcp_client.h"
#include "connector/log_values.h"
#include "connector/relay.h"

namespace orvane::connector {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using platform::stream::Stream;
// The result queue of one copy task: capacity 1, so the task never waits to
// leave its result, also when nobody reads it any more. It carries the
// failure's text as the failing stream words it (empty: no failure).
using ResultQueue = asio::experimental::channel<void(error_code, std::string)>;

asio::awaitable<void> Pipe(std::shared_ptr<Stream> from, std::shared_ptr<Stream> to,
                           const char* who, std::shared_ptr<ResultQueue> results,
                           platform::log::Logger log) {
  auto result = co_await Copy(*from, *to);
  std::string text;
  // The error text comes from the side that failed: the destination on a write failure, the source
  // otherwise.
  if (result.error) text = (result.onWrite ? to : from)->ErrorText(result.error);
  log.Debug("Pipe ended", {{"err", ErrorValue(text)}, {"who", who}});
  results->try_send(error_code{}, std::move(text));
}

asio::awaitable<std::string> Receive(ResultQueue& results) {
  try {
    auto [queueEc, result] = co_await results.async_receive(asio::as_tuple(asio::use_awaitable));
    // A queue error, or an exception such as the cancellation of this receive, is reported as the
    // error code's message in place of a copy result.
    co_return queueEc ? queueEc.message() : result;
  } catch (const boost::system::system_error& e) {
    co_return e.code().message();
  }
}

// Closes the local client before the CLS connection, on every way out.
struct CloseInOrder {
  std::shared_ptr<Stream> local;
  std::shared_ptr<Stream> cls;
  ~CloseInOrder() {
    // local is still null when the dial failed, and then only the CLS connection is closed.
    if (local) local->Close();
    cls->Close();
  }
};

}  // namespace

TCPClsChannelHandler::TCPClsChannelHandler(asio::any_io_executor strand, std::string localIPAddress,
                                           int localIPPort, platform::log::Logger log)
    : strand_(strand),
      localIPAddress_(std::move(localIPAddress)),
      localIPPort_(localIPPort),
      log_(std::move(log)),
      closed_(strand) {}

void TCPClsChannelHandler::Close() { closed_.Raise(); }

asio::awaitable<void> TCPClsChannelHandler::HandleConnection(std::shared_ptr<Stream> connection) {
  CloseInOrder closer{nullptr, connection};
  auto address = autosocket::JoinHostPort(localIPAddress_, localIPPort_);
  log_.Debug("Try to connect locally", {{"localAddress", address}});
  error_code ec;
  std::shared_ptr<autosocket::TCPClient> local;
  try {
    local = co_await autosocket::TCPClient::Dial(strand_, address, ec);
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
  if (ec) {
    log_.Error("Could not connect locally", {{"localAddress", address}, {"error", ec.message()}});
    co_return;
  }
  closer.local = local;
  log_.Debug("Connected");
  local->SetMaxRetries(INT_MAX);
  // Close may have been called while the dial was pending; the closer then shuts the new local
  // connection without any copying.
  if (closed_.Raised()) {
    log_.Debug("Handler closed exit");
    co_return;
  }

  auto fromSmgw = std::make_shared<ResultQueue>(strand_, 1);
  auto fromLocal = std::make_shared<ResultQueue>(strand_, 1);
  auto done = [log = log_](std::exception_ptr e) {
    if (e) log.Error("Copy task failed");
  };
  asio::co_spawn(strand_, Pipe(connection, local, "From SMGW", fromSmgw, log_), done);
  asio::co_spawn(strand_, Pipe(local, connection, "From Local", fromLocal, log_), done);

  using namespace asio::experimental::awaitable_operators;
  // The || operator ends the other two waits as soon as one finishes; index 0 is the SMGW
  // direction, 1 the local one and 2 the close.
  auto first = co_await (Receive(*fromSmgw) || Receive(*fromLocal) || closed_.Wait());
  // A stop cancels the channel's task as well: whatever ended first then, the
  // close is why the forwarding ends.
  switch (closed_.Raised() ? 2 : first.index()) {
    case 0:
      log_.Debug("Write channel exit", {{"error", ErrorValue(std::get<0>(first))}});
      break;
    case 1:
      log_.Debug("Read channel exit", {{"error", ErrorValue(std::get<1>(first))}});
      break;
    default:
      log_.Debug("Handler closed exit");
      break;
  }
}

}  // namespace orvane::connector
