// Test plumbing: a Stream over bytes in memory. Reads hand out the given
// input in pieces of at most `piece` bytes and then the end of input; writes
// are collected, and the stream names `maxWrite` as its largest write.
#pragma once

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/stream/stream.h"

namespace orvane::connector::multiplex::testing {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

// Spaces are dropped and the digits are then read two at a time. A trailing odd digit is ignored,
// and empty input gives no bytes, which a reader then sees as end of input.
inline Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Lower-case digits with no spaces, which is why the golden vectors are compacted before
// comparing.
inline std::string ToHex(const Bytes& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

class MemoryStream final : public platform::stream::Stream {
 public:
  // By default the whole input comes in one read and writes are not capped.
  MemoryStream(asio::io_context& io, Bytes input, std::size_t piece = 1 << 20,
               std::size_t maxWrite = std::numeric_limits<std::size_t>::max())
      : io_(io), input_(std::move(input)), piece_(piece), maxWrite_(maxWrite) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer,
                                        platform::stream::error_code& ec) override {
    ec = {};
    // Every read suspends and resumes through the io_context, as a socket read would, instead of
    // finishing inline.
    co_await asio::post(io_, asio::use_awaitable);
    // Once all input has been handed out, every further read gives 0 bytes and eof.
    if (at_ == input_.size()) {
      ec = asio::error::eof;
      co_return 0;
    }
    // The smallest of the room offered, the piece size and what is left. For example, piece 1
    // gives one byte per call whatever the buffer size.
    std::size_t n = std::min({buffer.size(), piece_, input_.size() - at_});
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(at_), n,
                static_cast<std::uint8_t*>(buffer.data()));
    at_ += n;
    co_return n;
  }

  // Takes each buffer whole in one call and counts the calls, which lets the golden test require
  // one write per frame.
  asio::awaitable<void> Write(asio::const_buffer buffer,
                              platform::stream::error_code& ec) override {
    ec = {};
    auto* data = static_cast<const std::uint8_t*>(buffer.data());
    output_.insert(output_.end(), data, data + buffer.size());
    ++writes_;
    co_return;
  }

  std::size_t MaxWrite() const override { return maxWrite_; }
  void Close() override {}
  asio::any_io_executor Executor() override { return io_.get_executor(); }

  const Bytes& Output() const { return output_; }
  int Writes() const { return writes_; }
  // The read position, so it counts what readers took, not what they used.
  std::size_t Consumed() const { return at_; }

 private:
  asio::io_context& io_;
  Bytes input_;
  std::size_t piece_;
  std::size_t maxWrite_;
  std::size_t at_ = 0;
  Bytes output_;
  int writes_ = 0;
};

// Runs `coro` on `io` to its end and gives its result.
template <class T>
T Run(asio::io_context& io, asio::awaitable<T> coro) {
  // Held in an optional, so T need not be default-constructible.
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(coro), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result = std::move(value);
  });
  // Needed because the same io_context may have run dry in an earlier Run, as a Reader does on
  // every Next; a stopped context would not run again.
  io.restart();
  // Returns once no work is left, which here is when the coroutine and its handler have finished.
  io.run();
  // A coroutine's exception surfaces on the test thread, where gtest reports it.
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace orvane::connector::multiplex::testing
