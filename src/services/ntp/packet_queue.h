// A bounded queue of packets between the bus deliveries (any thread) and one
// task on a strand that takes them out, with a time limit, an early wake-up
// and a close.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace orvane::services::ntp {

class PacketQueue {
 public:
  PacketQueue(boost::asio::any_io_executor strand, std::size_t capacity);

  // Any thread. False when the queue is full or closed: the packet is not
  // kept, so a flood never grows memory.
  bool TryPush(std::string packet);
  // Any thread. Ends every later Pop with kClosed once the queue is empty.
  void Close();
  // Any thread. Ends a pending (or the next) Pop with kWoken.
  void Wake();

  enum class Status { kPacket, kTimeout, kClosed, kWoken };
  // On the strand only, one taker at a time. Waits for a packet until
  // `deadline`.
  boost::asio::awaitable<Status> Pop(std::string& packet,
                                     std::chrono::steady_clock::time_point deadline);

 private:
  void Notify();

  std::size_t capacity_;
  std::shared_ptr<boost::asio::steady_timer> timer_;
  std::mutex mutex_;
  std::deque<std::string> packets_;
  bool closed_ = false;
  bool woken_ = false;
};

}  // namespace orvane::services::ntp
