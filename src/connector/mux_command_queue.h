// The multiplex handler's command queue for one session: start, stop and
// served-stream commands, consumed one at a time by the session's command
// loop. It exists only while its session runs; closing it (when the session
// dies) releases every producer that waits for room, so a producer never
// waits longer than the session lives.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "connector/multiplex/stream.h"

namespace orvane::connector {

enum class MuxCommandCode : int { kStart = 1, kPassiveStream = 2, kStop = 3 };

struct MuxCommand {
  MuxCommandCode code = MuxCommandCode::kStart;
  std::string clsKey;
  std::shared_ptr<multiplex::Stream> stream;  // kPassiveStream only
};

class MuxCommandQueue {
 public:
  static constexpr std::size_t kCapacity = 25;

  explicit MuxCommandQueue(boost::asio::any_io_executor executor);

  enum class Offer { kQueued, kFull, kClosed };
  // From any thread; never waits: a full queue takes nothing.
  Offer TryPush(MuxCommand command);
  // From a coroutine: waits while the queue is full, until there is room or
  // the queue is closed. False when it was closed.
  boost::asio::awaitable<bool> AsyncPush(MuxCommand command);
  // The next command; nothing once the queue is closed.
  boost::asio::awaitable<std::optional<MuxCommand>> Next();
  // Safe from any thread; commands still queued are dropped.
  void Close();

 private:
  using Channel =
      boost::asio::experimental::concurrent_channel<void(boost::system::error_code, MuxCommand)>;
  Channel channel_;
};

}  // namespace orvane::connector
