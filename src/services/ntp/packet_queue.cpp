#include "services/ntp/packet_queue.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::services::ntp {

namespace asio = boost::asio;

PacketQueue::PacketQueue(asio::any_io_executor strand, std::size_t capacity)
    : capacity_(capacity), timer_(std::make_shared<asio::steady_timer>(strand)) {}

bool PacketQueue::TryPush(std::string packet) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || packets_.size() >= capacity_) return false;
    packets_.push_back(std::move(packet));
  }
  Notify();
  return true;
}

void PacketQueue::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  Notify();
}

void PacketQueue::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  Notify();
}

void PacketQueue::Notify() {
  // The taker checks the queue and starts its wait in one turn of the
  // strand, so this cancel, queued on the strand after the change, either
  // ends that wait or runs before the check sees the change anyway.
  asio::post(timer_->get_executor(), [timer = timer_] { timer->cancel(); });
}

asio::awaitable<PacketQueue::Status> PacketQueue::Pop(
    std::string& packet, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (!packets_.empty()) {
        packet = std::move(packets_.front());
        packets_.pop_front();
        co_return Status::kPacket;
      }
      if (closed_) co_return Status::kClosed;
      if (woken_) {
        woken_ = false;
        co_return Status::kWoken;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return Status::kTimeout;
    timer_->expires_at(deadline);
    co_await timer_->async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace orvane::services::ntp
