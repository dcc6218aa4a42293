// Echoes a multiplex stream until it fails: what the device side does with
// the far side's streams in the session tests and the session fuzz target.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "connector/multiplex/stream.h"

namespace orvane::connector::multiplex::testing {

inline boost::asio::awaitable<void> Echo(std::shared_ptr<Stream> stream) {
  std::vector<std::uint8_t> buffer(32 * 1024);
  for (;;) {
    MuxError err;
    std::size_t n = co_await stream->Read(boost::asio::buffer(buffer), err);
    if (err) co_return;
    co_await stream->Write(boost::asio::buffer(buffer.data(), n), err);
    if (err) co_return;
  }
}

}  // namespace orvane::connector::multiplex::testing
