// The wire format shared by every frame: an 8-byte header
//   version (1), body length (2, big-endian), type << 4 | flags (1), stream id (4)
// followed by the body. A frame record keeps the decoded header and 16
// scratch bytes: 0-7 the encoded header, 8-15 the short bodies.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/stream/stream.h"

namespace orvane::connector::multiplex::frame {

namespace asio = boost::asio;
using platform::error::Error;
using platform::stream::Stream;

using StreamId = std::uint32_t;   // 31 bits used; the top bit is reserved
using ErrorCode = std::uint32_t;  // the code a CLOSE frame carries

inline constexpr StreamId kMaxStreamId = 0x7FFFFFFF;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kMaxLength = 0xFFFF;

enum class Type : std::uint8_t {
  Data = 0,
  Open = 1,
  Close = 3,
  Settings = 4,
  Ping = 6,
  Ntp = 7,
  WndInc = 8,
  Info = 10,
  // The record of any other type number and of any version but 1; never
  // written.
  Unknown = 16,
};
// The type's name in logs and error texts.
const char* TypeName(Type type);

class Flags {
 public:
  constexpr Flags() = default;
  constexpr explicit Flags(std::uint8_t bits) : bits_(bits) {}
  // True when any bit of `f` is set.
  constexpr bool IsSet(std::uint8_t f) const { return (bits_ & f) != 0; }
  constexpr void Set(std::uint8_t f) { bits_ |= f; }
  constexpr void Unset(std::uint8_t f) { bits_ &= static_cast<std::uint8_t>(~f); }
  constexpr std::uint8_t Bits() const { return bits_; }

 private:
  std::uint8_t bits_ = 0;
};

// The decoded fields of a header. Its type number only picks the record
// that reads the frame (see Framer): what a record is, is its own type.
struct Header {
  std::uint8_t version = 0;
  std::uint32_t length = 0;
  std::uint8_t type = 0;  // 0-15
  Flags flags;
  StreamId streamId = 0;
};
Header DecodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes);

class Frame {
 public:
  virtual ~Frame() = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  std::uint8_t Version() const { return header_.version; }
  frame::StreamId StreamId() const { return header_.streamId; }
  std::uint32_t Length() const { return header_.length; }
  // The record's own type, whatever header it holds.
  frame::Type Type() const { return type_; }
  frame::Flags Flags() const { return header_.flags; }
  // "FRAME [TYPE: DATA | LENGTH: 5 | STREAMID: 3 | FLAGS: 0]"
  virtual std::string String() const;

 protected:
  friend class Framer;

  explicit Frame(frame::Type type) : type_(type) {}

  // Reads and checks the body that follows the header already set.
  virtual asio::awaitable<Error> ReadFrom(Stream& in) = 0;
  // Writes header and body.
  virtual asio::awaitable<Error> WriteTo(Stream& out) = 0;

  void SetHeader(const Header& header) { header_ = header; }
  // The packing step every type ends with: checks the stream id and the
  // length, then sets and encodes the header of the record's type. Nothing
  // changes on failure.
  Error PackHeader(frame::StreamId id, std::size_t length, frame::Flags flags);

  // Reads exactly `bytes`; the end of input becomes ErrUnexpectedEnd.
  static asio::awaitable<Error> ReadExactly(Stream& in, std::span<std::uint8_t> bytes);
  // Reads the whole body (Length() bytes).
  asio::awaitable<Error> ReadBody(Stream& in, std::vector<std::uint8_t>& body) const;
  // The frame size error "illegal OPEN frame length: 0x5".
  Error IllegalLength() const;
  static asio::awaitable<Error> WriteAll(Stream& out, std::span<const std::uint8_t> bytes);
  // The 4-byte body of CLOSE and WNDINC frames (scratch bytes 8-11).
  std::uint32_t ScratchWord() const;
  void SetScratchWord(std::uint32_t value);

  Header header_;
  std::array<std::uint8_t, 16> b_{};

 private:
  const frame::Type type_;
};

// Short strings (a length byte, then that many bytes), the fields of OPEN and
// INFO bodies.
// Takes one from the front of `body`; false when it runs past the body's end.
bool TakeShortString(std::span<const std::uint8_t>& body, std::string& out);
void PutShortString(std::vector<std::uint8_t>& out, std::string_view text);
// The packing check of one short string: `emptyText` when it is empty (unless
// null: empty allowed), `longText` when it is longer than 255 bytes.
Error CheckShortString(std::string_view text, const char* emptyText, const char* longText);

// Big-endian helpers of the wire format.
std::uint32_t Load32(const std::uint8_t* at);
void Store32(std::uint8_t* at, std::uint32_t value);

}  // namespace orvane::connector::multiplex::frame
