/*
 * Encodes and decodes the 8-byte header shared by all frames, and holds the helpers every record
 * uses to read, write and report its body. A record's encoded header and short body sit together
 * in b_, so short frames such as CLOSE are written as one span of it.
 */
#include "connector/multiplex/frame/common.h"

#include <boost/asio/error.hpp>
#include <cstdio>

#include "connector/multiplex/frame/error.h"

namespace orvane::connector::multiplex::frame {

const char* TypeName(Type type) {
  switch (type) {
    case Type::Data:
      return "DATA";
    case Type::Open:
      return "OPEN";
    case Type::Close:
      return "CLOSE";
    case Type::Settings:
      return "SETTINGS";
    case Type::Ping:
      return "PING";
    case Type::Ntp:
      return "NTP";
    case Type::WndInc:
      return "WNDINC";
    case Type::Info:
      return "INFO";
    case Type::Unknown:
      break;
  }
  // Type::Unknown and any value outside the enum both end here.
  return "UNKNOWN";
}

// Big-endian: the bytes 00 00 01 02 give 0x102, that is 258.
std::uint32_t Load32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
         static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

void Store32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

Header DecodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes) {
  Header header;
  header.version = bytes[0];
  header.length = static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2];
  // Byte 3 splits into nibbles: 0x31 gives type 3 (CLOSE) and flags 0x1.
  header.type = static_cast<std::uint8_t>(bytes[3] >> 4);
  header.flags = Flags(bytes[3] & 0x0F);
  header.streamId = Load32(&bytes[4]);
  return header;
}

std::string Frame::String() const {
  char text[128];
  // snprintf truncates a text longer than the 128-byte buffer rather than writing past it.
  std::snprintf(text, sizeof text, "FRAME [TYPE: %s | LENGTH: %u | STREAMID: %x | FLAGS: %u]",
                TypeName(type_), header_.length, header_.streamId,
                static_cast<unsigned>(header_.flags.Bits()));
  return text;
}

Error Frame::PackHeader(frame::StreamId id, std::size_t length, frame::Flags flags) {
  // Both checks come before any field is written, which keeps the record unchanged on failure.
  if (id > kMaxStreamId) return Error::New("invalid stream id: " + std::to_string(id));
  if (length > kMaxLength) return Error::New("invalid length: " + std::to_string(length));
  const auto type = static_cast<std::uint8_t>(type_);
  header_ = Header{1, static_cast<std::uint32_t>(length), type, flags, id};
  b_[0] = 1;
  b_[1] = static_cast<std::uint8_t>(length >> 8);
  b_[2] = static_cast<std::uint8_t>(length);
  // Only the low 4 bits of the flags fit beside the type.
  b_[3] = static_cast<std::uint8_t>(type << 4 | (flags.Bits() & 0x0F));
  Store32(&b_[4], id);
  return {};
}

asio::awaitable<Error> Frame::ReadExactly(Stream& in, std::span<std::uint8_t> bytes) {
  platform::stream::error_code ec;
  co_await platform::stream::ReadFull(in, asio::buffer(bytes.data(), bytes.size()), ec);
  if (!ec) co_return Error{};
  // The caller already holds part of the frame, so the end of input here is unexpected, not clean.
  if (ec == asio::error::eof) co_return ErrUnexpectedEnd();
  co_return Error::New(in.ErrorText(ec));
}

asio::awaitable<Error> Frame::ReadBody(Stream& in, std::vector<std::uint8_t>& body) const {
  body.resize(header_.length);
  co_return co_await ReadExactly(in, body);
}

Error Frame::IllegalLength() const {
  char text[64];
  std::snprintf(text, sizeof text, "illegal %s frame length: 0x%x", TypeName(type_),
                header_.length);
  return NewError(ErrorType::FrameSize, text);
}

asio::awaitable<Error> Frame::WriteAll(Stream& out, std::span<const std::uint8_t> bytes) {
  platform::stream::error_code ec;
  co_await out.Write(asio::buffer(bytes.data(), bytes.size()), ec);
  co_return ec ? Error::New(out.ErrorText(ec)) : Error{};
}

bool TakeShortString(std::span<const std::uint8_t>& body, std::string& out) {
  // The empty check comes first so that size() - 1 cannot wrap. A 4-byte body starting with 3
  // passes (3 is not below 3) and leaves an empty body; one starting with 4 fails.
  if (body.empty() || body.size() - 1 < body[0]) return false;
  std::size_t n = body[0];
  out.assign(reinterpret_cast<const char*>(body.data() + 1), n);
  body = body.subspan(1 + n);
  return true;
}

void PutShortString(std::vector<std::uint8_t>& out, std::string_view text) {
  // The length byte keeps only the low 8 bits of the size; CheckShortString is the check that
  // holds it to 255.
  out.push_back(static_cast<std::uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

Error CheckShortString(std::string_view text, const char* emptyText, const char* longText) {
  if (text.empty() && emptyText != nullptr) return NewError(ErrorType::Protocol, emptyText);
  if (text.size() > 255) return NewError(ErrorType::Protocol, longText);
  return {};
}

// Bytes 8-11, right after the encoded header.
std::uint32_t Frame::ScratchWord() const { return Load32(&b_[8]); }

void Frame::SetScratchWord(std::uint32_t value) { Store32(&b_[8], value); }

}  // namespace orvane::connector::multiplex::frame
