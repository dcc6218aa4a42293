/*
 * Reads frames into one reused record per type and collects written frames for batched writes.
 * ReadFrame decodes the header, picks the record by version and type number, sets its header and
 * lets it read its body; writers Add or AddData frames and then Flush them. The read and write
 * sides share only the transport.
 */
#include "connector/multiplex/frame/framer.h"

#include <boost/asio/error.hpp>

#include "connector/multiplex/frame/error.h"

namespace orvane::connector::multiplex::frame {

Framer::Framer(std::shared_ptr<Stream> transport) : in_(transport), out_(transport) {}

const Frame& Base(const AnyFrame& frame) {
  return std::visit([](const Frame* record) -> const Frame& { return *record; }, frame);
}

AnyFrame Framer::RecordFor(const Header& header) {
  // Any version but 1 is read past whole, whatever its type number.
  if (header.version != 1) return &unknown_;
  switch (static_cast<Type>(header.type)) {
    case Type::Data:
      return &data_;
    case Type::Open:
      return &open_;
    case Type::Close:
      return &close_;
    case Type::Settings:
      return &settings_;
    case Type::Ping:
      return &ping_;
    case Type::Ntp:
      return &ntp_;
    case Type::WndInc:
      return &wndInc_;
    case Type::Info:
      return &info_;
    case Type::Unknown:
      break;
  }
  // Type numbers without a record (2, 5, 9, 11 to 15) land here.
  return &unknown_;
}

asio::awaitable<std::optional<AnyFrame>> Framer::ReadFrame(Error& err) {
  err = {};
  // Keeps the framing intact when a consumer left part of a DATA body.
  if (data_.Reader().Remaining() > 0) {
    err = co_await data_.Reader().Discard();
    if (err) co_return std::nullopt;
  }
  platform::stream::error_code ec;
  std::size_t got = co_await in_.ReadSome(asio::buffer(header_), ec);
  if (ec) {
    // The end of input before any header byte is the clean end between frames.
    err = ec == asio::error::eof ? ErrEndOfInput() : Error::New(in_.ErrorText(ec));
    co_return std::nullopt;
  }
  // A short first read, such as 5 of 8 bytes, is completed by ReadFull for the other 3.
  if (got < header_.size()) {
    auto rest = std::span(header_).subspan(got);
    co_await platform::stream::ReadFull(in_, asio::buffer(rest.data(), rest.size()), ec);
    if (ec) {
      err = ec == asio::error::eof ? ErrUnexpectedEnd() : Error::New(in_.ErrorText(ec));
      co_return std::nullopt;
    }
  }
  Header header = DecodeHeader(header_);
  AnyFrame frame = RecordFor(header);
  Frame& record = std::visit([](Frame* any) -> Frame& { return *any; }, frame);
  // Must come before ReadFrom, which checks Length() and StreamId() of this header.
  record.SetHeader(header);
  err = co_await record.ReadFrom(in_);
  if (err) co_return std::nullopt;
  co_return frame;
}

asio::awaitable<Error> Framer::WriteFrame(Frame& frame) {
  Error err = co_await Add(frame);
  if (err) co_return err;
  co_return co_await Flush();
}

asio::awaitable<Error> Framer::Add(Frame& frame) {
  std::size_t before = out_.Size();
  Error err = co_await frame.WriteTo(out_);
  // A frame that cannot be written leaves nothing of itself behind.
  if (err) out_.Truncate(before);
  co_return err;
}

void Framer::AddData(const Data& data) {
  const Frame& frame = data;
  // Framer is a friend of Frame, not Data, so b_ is reached through the base. The payload is
  // copied here, so it need not outlive the call.
  out_.Append(std::span(frame.b_).first(kHeaderSize));
  out_.Append(data.Bytes());
}

asio::awaitable<Error> Framer::Flush() {
  platform::stream::error_code ec;
  co_await out_.Flush(ec);
  co_return ec ? Error::New(out_.ErrorText(ec)) : Error{};
}

}  // namespace orvane::connector::multiplex::frame
