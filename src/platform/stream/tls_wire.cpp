/*
 * Moves a TLS connection's bytes between its TCP socket and the caller's buffers, one system call
 * at a time, reporting would_block instead of waiting. Without a framing, Read and Write are a
 * plain recv and sendmsg. With one, Read gathers each header across calls, asks the framing for
 * the payload length and never reads past it, while Write puts a header in front of each packet
 * and sends both in one gather write. After would_block the caller sends PendingWrite() itself,
 * reports the count to Sent, and retries Write with the same bytes, which then returns what
 * already went out. While a flight is held, writes only collect, and TakeFlight wraps them in
 * packets.
 */
#include "platform/stream/tls_wire.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace orvane::platform::stream {

TlsWire::TlsWire(asio::ip::tcp::socket& socket, std::unique_ptr<Framing> framing)
    : socket_(socket), framing_(std::move(framing)) {
  if (framing_) {
    headerSize_ = framing_->HeaderSize();
    // inHeader_ and outHeader_ are fixed arrays of kMaxHeader bytes, so a longer header could not
    // be held.
    if (headerSize_ > kMaxHeader) throw std::invalid_argument("framing header too long");
  }
}

TlsWire::Result TlsWire::Receive(std::uint8_t* out, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(socket_.native_handle(), out, size, 0);
    if (n > 0) return {static_cast<std::size_t>(n), {}};
    // A recv of 0 bytes is the peer's orderly close.
    if (n == 0) return {0, asio::error::eof};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, asio::error::would_block};
    return {0, error_code(errno, asio::error::get_system_category())};
  }
}

TlsWire::Result TlsWire::Read(std::uint8_t* out, std::size_t size) {
  if (!framing_) return Receive(out, size);
  // A header that gives a payload of 0 leaves inLeft_ at 0, so the loop goes straight on to the
  // next header: empty packets are skipped.
  while (inLeft_ == 0) {
    // Checked only at a packet boundary, so a header begun is still read to its end.
    if (inHeaderGot_ == 0 && !framing_->MayWaitForPacket()) return {0, asio::error::timed_out};
    Result got = Receive(inHeader_.data() + inHeaderGot_, headerSize_ - inHeaderGot_);
    // inHeaderGot_ keeps the bytes already received, so the next call goes on with the header
    // where this one stopped.
    if (got.ec == asio::error::would_block) return got;
    if (got.ec) return {0, framing_->ReadFailed(false, got.ec)};
    inHeaderGot_ += got.bytes;
    if (inHeaderGot_ < headerSize_) continue;
    // Reset before ReadHeader so that the next packet's header, whatever ReadHeader decides,
    // starts at byte 0.
    inHeaderGot_ = 0;
    if (error_code bad = framing_->ReadHeader(inHeader_.data(), inLeft_)) return {0, bad};
  }
  // Never past the packet's end: with inLeft_ 100 and size 16384 at most 100 bytes come, and the
  // next call reads a new header.
  Result got = Receive(out, std::min(size, inLeft_));
  if (got.ec == asio::error::would_block) return got;
  if (got.ec) return {0, framing_->ReadFailed(true, got.ec)};
  inLeft_ -= got.bytes;
  return got;
}

std::size_t TlsWire::Account(std::size_t n) {
  // The header goes first in the gather write, so sent bytes pay off its remainder first. With
  // outHeaderLeft_ 4 and n 10: header 4, payload 6, and outLeft_ drops by 6.
  std::size_t header = std::min(n, outHeaderLeft_);
  outHeaderLeft_ -= header;
  std::size_t payload = n - header;
  if (framing_) outLeft_ -= payload;
  return payload;
}

TlsWire::Result TlsWire::Write(const std::uint8_t* data, std::size_t size) {
  if (holding_) {
    // Reported as fully written, although nothing reaches the socket until TakeFlight.
    flight_.insert(flight_.end(), data, data + size);
    return {size, {}};
  }
  if (waited_) {
    // The retry of the call whose bytes the wait sent.
    waited_ = false;
    if (data != pendingData_ || size < sentAhead_) {
      // OpenSSL moved its pending record: never expected.
      return {0, error_code(EPROTO, asio::error::get_system_category())};
    }
    // The asynchronous write already sent these payload bytes, so the retry sends nothing more and
    // only reports them.
    if (sentAhead_ > 0) return {std::exchange(sentAhead_, 0), {}};
    // Only header bytes went out: the payload goes on below.
  }
  // A packet starts only once the last one is fully sent. With size 16413 and MaxPayload 8192,
  // this packet takes 8192, and the rest goes into the packet of a later call.
  if (framing_ && outLeft_ == 0 && outHeaderLeft_ == 0) {
    outLeft_ = std::min(size, framing_->MaxPayload());
    framing_->WriteHeader(outLeft_, outHeader_.data());
    outHeaderLeft_ = headerSize_;
  }
  std::size_t piece = framing_ ? std::min(size, outLeft_) : size;
  for (;;) {
    // Header and payload leave in one gather write: the same bytes as two
    // writes, with one system call.
    iovec parts[2] = {
        {outHeader_.data() + headerSize_ - outHeaderLeft_, outHeaderLeft_},
        {const_cast<std::uint8_t*>(data), piece},
    };
    msghdr message{};
    message.msg_iov = outHeaderLeft_ > 0 ? parts : parts + 1;
    message.msg_iovlen = outHeaderLeft_ > 0 ? 2 : 1;
    ssize_t n =
        ::sendmsg(socket_.native_handle(), &message, MSG_NOSIGNAL | (moreFollows_ ? MSG_MORE : 0));
    if (n >= 0) {
      if (std::size_t payload = Account(static_cast<std::size_t>(n))) return {payload, {}};
      // Only header bytes left, which gives OpenSSL no payload count to take, so the send goes on
      // at once with the rest of the header and the payload.
      continue;  // a part of the header only
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Kept so that PendingWrite can name the very bytes, and the retry can be checked against
      // this pointer.
      pendingData_ = data;
      pendingSize_ = piece;
      return {0, asio::error::would_block};
    }
    return {0, error_code(errno, asio::error::get_system_category())};
  }
}

std::array<asio::const_buffer, 2> TlsWire::PendingWrite() const {
  return {asio::buffer(outHeader_.data() + headerSize_ - outHeaderLeft_, outHeaderLeft_),
          asio::buffer(pendingData_, pendingSize_)};
}

void TlsWire::Sent(std::size_t n) {
  waited_ = true;
  // Split like any send: a count that covers only header bytes leaves sentAhead_ at 0, and the
  // retry then sends the payload itself.
  sentAhead_ = Account(n);
}

std::vector<std::uint8_t> TlsWire::TakeFlight() {
  std::vector<std::uint8_t> wire;
  if (flight_.empty()) return wire;
  // flight_ fills only while holding_, which HoldFlight sets only with a framing, so framing_ is
  // non-null here. With 20000 bytes and 17408 per packet, the result is two packets, of 17408 and
  // 2592 bytes, each behind its own header.
  std::size_t packet = std::min(kFlightPacket, framing_->MaxPayload());
  for (std::size_t at = 0; at < flight_.size(); at += packet) {
    std::size_t size = std::min(packet, flight_.size() - at);
    std::size_t start = wire.size();
    wire.resize(start + headerSize_);
    framing_->WriteHeader(size, wire.data() + start);
    wire.insert(wire.end(), flight_.begin() + at, flight_.begin() + at + size);
  }
  flight_.clear();
  return wire;
}

}  // namespace orvane::platform::stream
