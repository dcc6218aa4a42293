// Catches SIGINT and SIGTERM from construction on, so that a signal arriving
// during start-up still leads to an orderly stop once serving begins. The
// control channel's server takes over this role once it serves requests.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

namespace orvane::cmd {

class StopSignals {
 public:
  StopSignals();
  // Blocks until one of the signals has arrived (also before the call).
  void Wait();

 private:
  boost::asio::io_context io_;
  boost::asio::signal_set signals_;
};

}  // namespace orvane::cmd
