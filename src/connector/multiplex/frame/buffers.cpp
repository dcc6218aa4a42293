/*
 * Implements the framer's buffered read side and collecting write side over one shared transport.
 * ReadBuffer refills its 128 KiB buffer only once it is emptied; WriteCollector gathers frames in
 * one vector and hands them to the transport in a single write per Flush.
 */
#include "connector/multiplex/frame/buffers.h"

#include <algorithm>
#include <boost/asio/error.hpp>

namespace orvane::connector::multiplex::frame {

namespace asio = boost::asio;
using platform::stream::error_code;

namespace {
constexpr std::size_t kReadBufferSize = 128 * 1024;
}  // namespace

ReadBuffer::ReadBuffer(std::shared_ptr<Stream> transport)
    : TransportSide(std::move(transport)), buffer_(kReadBufferSize) {}

asio::awaitable<std::size_t> ReadBuffer::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  ec = {};
  if (start_ == end_) {
    // The buffer is empty and the caller's buffer is at least 128 KiB, so copying through the
    // buffer would gain nothing.
    if (buffer.size() >= buffer_.size()) co_return co_await transport_->ReadSome(buffer, ec);
    start_ = 0;
    end_ = co_await transport_->ReadSome(asio::buffer(buffer_), ec);
    // On failure the buffer is left empty, so no stale bytes are served by a later read.
    if (ec) {
      end_ = 0;
      co_return 0;
    }
  }
  std::size_t n = asio::buffer_copy(buffer, asio::buffer(buffer_.data() + start_, end_ - start_));
  start_ += n;
  co_return n;
}

asio::awaitable<void> ReadBuffer::Write(asio::const_buffer buffer, error_code& ec) {
  co_await transport_->Write(buffer, ec);
}

asio::awaitable<void> WriteCollector::Write(asio::const_buffer buffer, error_code& ec) {
  ec = {};
  Append(std::span(static_cast<const std::uint8_t*>(buffer.data()), buffer.size()));
  co_return;
}

asio::awaitable<void> WriteCollector::Flush(error_code& ec) {
  // Frames added while the write is on its way go into the next one.
  flushing_.swap(bytes_);
  co_await transport_->Write(asio::buffer(flushing_), ec);
  // Clearing keeps the capacity, which the next swap hands back to bytes_ for the following
  // frames.
  flushing_.clear();
}

asio::awaitable<std::size_t> WriteCollector::ReadSome(asio::mutable_buffer, error_code& ec) {
  ec = asio::error::operation_not_supported;
  co_return 0;
}

}  // namespace orvane::connector::multiplex::frame
