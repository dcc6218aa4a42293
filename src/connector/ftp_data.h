// The own data listener of an FTP control connection, which its local FTP
// peer connects to for one data connection.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "connector/ftp_protocol.h"
#include "platform/error/error.h"
#include "platform/log/logger.h"
#include "platform/stream/stream.h"

namespace orvane::connector {

// One listener for one data connection: a system-chosen port on a given
// address, taking a single connection from one peer address within a time
// window. Connections from any other address are refused (closed at once)
// and do not use up the listener. Runs on one strand.
class FtpDataListener {
 public:
  // Opens the listener on `ip`; the window starts now.
  static platform::error::Result<std::shared_ptr<FtpDataListener>> Open(
      boost::asio::any_io_executor strand, const boost::asio::ip::address& ip,
      std::chrono::steady_clock::duration window);
  ~FtpDataListener();

  FtpDataAddress Address() const { return address_; }
  // The first connection from `peer`; null when the window passed or the
  // listener was closed (`failure` says why). Closes the listener either way.
  boost::asio::awaitable<std::shared_ptr<boost::asio::ip::tcp::socket>> AcceptFrom(
      boost::asio::ip::address peer, const platform::log::Logger& log, std::string& failure);
  void Close();

  FtpDataListener(boost::asio::ip::tcp::acceptor acceptor, FtpDataAddress address);

 private:
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer deadline_;
  FtpDataAddress address_;
  bool expired_ = false;
};

}  // namespace orvane::connector
