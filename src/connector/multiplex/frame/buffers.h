// The framer's two sides of the transport. Reads go through a buffer larger
// than any frame, so that one read of the transport takes in whatever frames
// have arrived (DATA bodies are then copied out of it: a copy costs far less
// than the system call and wake-up of a read per frame); writes are
// collected, so that every frame leaves in one write of the transport.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/stream/stream.h"

namespace orvane::connector::multiplex::frame {

// What both sides pass straight on to the transport: closing, the executor
// and error texts.
class TransportSide : public platform::stream::Stream {
 public:
  void Close() override { transport_->Close(); }
  boost::asio::any_io_executor Executor() override { return transport_->Executor(); }
  std::string ErrorText(const platform::stream::error_code& ec) const override {
    return transport_->ErrorText(ec);
  }

 protected:
  explicit TransportSide(std::shared_ptr<Stream> transport) : transport_(std::move(transport)) {}

  const std::shared_ptr<Stream> transport_;
};

class ReadBuffer final : public TransportSide {
 public:
  explicit ReadBuffer(std::shared_ptr<Stream> transport);

  // From the buffer while it holds bytes; a read at least as large as the
  // buffer goes straight to the transport.
  boost::asio::awaitable<std::size_t> ReadSome(boost::asio::mutable_buffer buffer,
                                               platform::stream::error_code& ec) override;
  boost::asio::awaitable<void> Write(boost::asio::const_buffer buffer,
                                     platform::stream::error_code& ec) override;

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0, end_ = 0;
};

class WriteCollector final : public TransportSide {
 public:
  explicit WriteCollector(std::shared_ptr<Stream> transport)
      : TransportSide(std::move(transport)) {}

  // Keeps the bytes for Flush.
  boost::asio::awaitable<void> Write(boost::asio::const_buffer buffer,
                                     platform::stream::error_code& ec) override;
  // The same without a coroutine, for the frames that are copied in at once.
  void Append(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  // Writes what was collected in one write and starts afresh; Write may add
  // the next bytes meanwhile.
  boost::asio::awaitable<void> Flush(platform::stream::error_code& ec);
  std::size_t Size() const { return bytes_.size(); }
  // Drops what was collected after the first `size` bytes.
  void Truncate(std::size_t size) { bytes_.resize(size); }
  boost::asio::awaitable<std::size_t> ReadSome(boost::asio::mutable_buffer buffer,
                                               platform::stream::error_code& ec) override;

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> flushing_;  // the bytes of the write on its way
};

}  // namespace orvane::connector::multiplex::frame
