/*
 * Packs, reads and writes the NTP frame, whose body is an opaque packet kept in data_ on stream
 * zero, with the ack flag marking a reply. Pack sets the header in b_ from the packet size;
 * WriteTo then sends that header and the packet as two writes.
 */
#include "connector/multiplex/frame/error.h"
#include "connector/multiplex/frame/frames.h"

namespace orvane::connector::multiplex::frame {

Error Ntp::Pack(frame::StreamId id, bool ack, std::span<const std::uint8_t> packet) {
  // Only stream zero is packed, matching the check ReadFrom makes on incoming frames.
  if (id != 0) return Error::New("invalid stream id: " + std::to_string(id));
  if (Error err = PackHeader(id, packet.size(), frame::Flags(ack ? kFlagAck : 0))) {
    return err;
  }
  data_.assign(packet.begin(), packet.end());
  return {};
}

asio::awaitable<Error> Ntp::ReadFrom(Stream& in) {
  if (StreamId() != 0) {
    co_return NewError(ErrorType::Protocol,
                       "NTP stream id must be zero, got: " + std::to_string(StreamId()));
  }
  co_return co_await ReadBody(in, data_);
}

asio::awaitable<Error> Ntp::WriteTo(Stream& out) {
  Error err = co_await WriteAll(out, std::span(b_).first(kHeaderSize));
  if (err) co_return err;
  // An empty packet sends only the header, with no zero-length second write.
  if (data_.empty()) co_return Error{};
  co_return co_await WriteAll(out, data_);
}

}  // namespace orvane::connector::multiplex::frame
