/*
 * Wraps a bounded concurrent channel of commands so that producers on any thread can offer a
 * command without waiting, or wait for room from a coroutine, while one consumer takes commands
 * through Next. Close ends both sides at once.
 */
#include "connector/mux_command_queue.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::connector {

namespace asio = boost::asio;
using boost::system::error_code;

MuxCommandQueue::MuxCommandQueue(asio::any_io_executor executor)
    : channel_(std::move(executor), kCapacity) {}

MuxCommandQueue::Offer MuxCommandQueue::TryPush(MuxCommand command) {
  if (channel_.try_send(error_code{}, std::move(command))) return Offer::kQueued;
  // try_send fails both when the channel is full and when it is closed, so is_open tells the two
  // cases apart.
  return channel_.is_open() ? Offer::kFull : Offer::kClosed;
}

asio::awaitable<bool> MuxCommandQueue::AsyncPush(MuxCommand command) {
  auto [ec] = co_await channel_.async_send(error_code{}, std::move(command),
                                           asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

asio::awaitable<std::optional<MuxCommand>> MuxCommandQueue::Next() {
  auto [ec, command] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return std::move(command);
}

void MuxCommandQueue::Close() {
  // close() ends waiting receivers; cancel() the senders still waiting.
  channel_.close();
  channel_.cancel();
}

}  // namespace orvane::connector
