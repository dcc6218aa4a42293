/*
 * Implements a one-shot data listener. Open binds a system-chosen port with a backlog of one and
 * starts a deadline timer. AcceptFrom keeps accepting until the expected peer connects, and every
 * Close (on success, failure, timeout or by the owner) cancels the timer and closes the acceptor,
 * which ends a pending accept.
 */
#include "connector/ftp_data.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "autosocket/dial.h"
#include "platform/net/accept.h"

namespace orvane::connector {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using platform::error::Error;
using platform::error::Result;

// The timer uses the acceptor's executor, so the timer and the accept share the strand.
FtpDataListener::FtpDataListener(tcp::acceptor acceptor, FtpDataAddress address)
    : acceptor_(std::move(acceptor)), deadline_(acceptor_.get_executor()), address_(address) {}

FtpDataListener::~FtpDataListener() { Close(); }

Result<std::shared_ptr<FtpDataListener>> FtpDataListener::Open(
    asio::any_io_executor strand, const asio::ip::address& ip,
    std::chrono::steady_clock::duration window) {
  tcp::acceptor acceptor(strand);
  // Port 0 lets the system choose the port.
  tcp::endpoint endpoint(ip, 0);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(1, ec);
  if (ec) return Error::New(ec.message());
  // Read back to learn the chosen port.
  auto local = acceptor.local_endpoint(ec);
  if (ec) return Error::New(ec.message());
  auto listener = std::make_shared<FtpDataListener>(std::move(acceptor),
                                                    FtpDataAddress{local.address(), local.port()});
  listener->deadline_.expires_after(window);
  // A weak pointer, so the timer does not keep the listener alive. A cancelled wait returns early.
  listener->deadline_.async_wait([weak = std::weak_ptr(listener)](const error_code& waitEc) {
    auto self = weak.lock();
    if (waitEc || !self) return;
    // Set before Close, so that AcceptFrom reports the timeout rather than a bare abort.
    self->expired_ = true;
    self->Close();
  });
  return listener;
}

asio::awaitable<std::shared_ptr<tcp::socket>> FtpDataListener::AcceptFrom(
    asio::ip::address peer, const platform::log::Logger& log, std::string& failure) {
  platform::net::AcceptBackoff backoff;
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(acceptor_.get_executor());
    error_code ec;
    co_await acceptor_.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
    // Errors that IsPassingAcceptError lets pass are retried after a backoff, as long as the
    // window is open and the acceptor has not been closed.
    if (ec && !expired_ && acceptor_.is_open() && platform::net::IsPassingAcceptError(ec)) {
      // Taken again until the window closes, once descriptors are free.
      const auto delay = backoff.Next();
      log.Warn("Could not accept a data connection",
               {{"err", ec.message()}, {"retry", std::to_string(delay.count()) + "ms"}});
      co_await backoff.Wait();
      continue;
    }
    if (ec) {
      failure = expired_ ? "no data connection within the time allowed" : ec.message();
      Close();
      co_return nullptr;
    }
    auto from = socket->remote_endpoint(ec);
    // A peer address that cannot be read counts as a mismatch and is refused.
    if (!ec && Unmapped(from.address()) == Unmapped(peer)) {
      Close();
      socket->set_option(tcp::no_delay(true), ec);
      co_return socket;
    }
    // Only the control connection's peer may bring the data connection:
    // anybody else who guessed the port is turned away.
    log.Warn("Refused a data connection from another address",
             {{"addr", ec ? std::string("?")
                          : autosocket::JoinHostPort(from.address().to_string(), from.port())},
              {"expected", peer.to_string()}});
    // Closing the refused socket leaves the listener waiting for the expected peer.
    socket->close(ec);
  }
}

void FtpDataListener::Close() {
  error_code ignored;
  deadline_.cancel();
  acceptor_.close(ignored);
}

}  // namespace orvane::connector
