// One forwarded connection of a multiplex channel: its stream, its local
// connection (once it has one) and the task that serves them, which runs on
// the connection's own strand and is cancelled when the channel shuts down.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <mutex>

#include "connector/multiplex/stream.h"
#include "platform/log/logger.h"
#include "platform/stream/stream.h"

namespace orvane::connector {

class MuxConnection {
 public:
  using DataStreamTaker = std::function<void(std::shared_ptr<multiplex::Stream>)>;

  MuxConnection(std::shared_ptr<multiplex::Stream> stream, platform::log::Logger log,
                boost::asio::any_io_executor strand)
      : stream(std::move(stream)), log(std::move(log)), strand(std::move(strand)) {}

  const std::shared_ptr<multiplex::Stream> stream;
  const platform::log::Logger log;
  // Where the connection's task and its local connection run.
  const boost::asio::any_io_executor strand;
  // The local connection: set before the task starts (active channels) or by
  // the task itself (passive ones); touched on `strand` only from then on.
  std::shared_ptr<platform::stream::Stream> local;
  // The ends of the local connection's socket, as an active channel accepted
  // it (FTP names them in its address exchanges).
  boost::asio::ip::tcp::endpoint localEnd;
  boost::asio::ip::tcp::endpoint peerEnd;

  // An FTP control connection takes the far side's streams linked to it as
  // data connections through `taker`; a connection without one is not FTP.
  void TakeLinkedStreams(DataStreamTaker taker) {
    std::lock_guard lock(mutex_);
    taker_ = std::move(taker);
  }
  // False when the connection is not an FTP control connection.
  bool OfferLinkedStream(std::shared_ptr<multiplex::Stream> linked) {
    DataStreamTaker taker;
    {
      std::lock_guard lock(mutex_);
      taker = taker_;
    }
    if (!taker) return false;
    taker(std::move(linked));
    return true;
  }

 private:
  friend class MuxChannel;
  boost::asio::cancellation_signal cancel_;  // emitted on `strand` only
  std::mutex mutex_;
  DataStreamTaker taker_;
};

}  // namespace orvane::connector
