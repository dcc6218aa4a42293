// Catches SIGINT and SIGTERM from construction on and turns the first one
// into a stop request that every part of the process can see:
//
//   - start-up work and waits take Token() and end early once it is
//     requested (the logbook file's lock wait, loading the configuration);
//   - a server that serves until the process stops registers a
//     std::stop_callback on Token(); the callback runs at once when a signal
//     arrived before, so no signal is ever lost between two owners; it also
//     hears of every later signal through OnLaterSignals.
//
// The signals are received on a thread of their own, so a stop request is
// made promptly whatever the main thread is busy with.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace orvane::cmd {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Requested once a signal has arrived.
  std::stop_token Token() const { return source_.get_token(); }
  bool Requested() const { return source_.stop_requested(); }
  // `on_signal` runs on the receiving thread for each signal after the first.
  void OnLaterSignals(std::function<void()> on_signal);

 private:
  void Arm();

  std::stop_source source_;
  std::mutex mutex_;
  std::function<void()> later_;
  boost::asio::io_context io_;
  boost::asio::signal_set signals_;
  std::thread receiver_;
};

}  // namespace orvane::cmd
