// A strict DER reader and a small DER writer for the key store's ASN.1.
//
// The reader accepts only what DER allows: single-byte tags, definite and
// minimal lengths, minimal INTEGERs. Every length is checked against the bytes
// that are really there, and nothing recurses on the input, so hostile files
// cannot make it read out of bounds, loop or exhaust the stack.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace orvane::crypto::pkcs12 {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

namespace tag {
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
// Context-specific [n]: constructed for EXPLICIT tags, primitive for IMPLICIT
// tags over a primitive type.
constexpr std::uint8_t Explicit(int n) { return static_cast<std::uint8_t>(0xa0 | n); }
constexpr std::uint8_t Implicit(int n) { return static_cast<std::uint8_t>(0x80 | n); }
}  // namespace tag

// The error of the key store's DER reads when bytes follow the element read.
platform::error::Error TrailingDataError();

// Reads consecutive DER elements from a byte range it does not own.
class DerReader {
 public:
  explicit DerReader(ByteView input) : rest_(input) {}

  bool Empty() const { return rest_.empty(); }
  // True when the next element has this tag.
  bool Peek(std::uint8_t tag) const { return !rest_.empty() && rest_[0] == tag; }

  // The content of the next element, which must carry `tag`.
  platform::error::Result<ByteView> Read(std::uint8_t tag);
  // Read(tag) for an element that may be left out: nothing is read, and the
  // content is empty, when the next element carries another tag.
  platform::error::Result<ByteView> ReadOptional(std::uint8_t tag);
  // The whole next element (tag, length and content), which must carry `tag`.
  platform::error::Result<ByteView> ReadWhole(std::uint8_t tag);
  // The whole next element, whatever its tag.
  platform::error::Result<ByteView> ReadAny();
  // A reader over the content of the next element, which must carry `tag`.
  platform::error::Result<DerReader> Enter(std::uint8_t tag);
  // The next INTEGER; it must fit an int (versions, iteration counts).
  platform::error::Result<int> ReadInt();
  // The next OBJECT IDENTIFIER in dotted form.
  platform::error::Result<std::string> ReadOid();
  // Everything not read yet.
  ByteView Rest() const { return rest_; }

  // Fails when unread elements remain inside a structure.
  platform::error::Error ExpectEnd() const;
  // Fails with TrailingDataError() when bytes remain after a top-level element.
  platform::error::Error ExpectNoTrailingData() const;

 private:
  struct Header {
    std::uint8_t tag;
    std::size_t header_size;
    std::size_t content_size;
  };
  struct Element {
    ByteView whole;
    ByteView content;
  };
  platform::error::Result<Header> ReadHeader() const;
  platform::error::Result<Element> Next(std::uint8_t tag);

  ByteView rest_;
};

// Reads `input` as exactly one element with `tag` and returns its content;
// bytes after it give TrailingDataError().
platform::error::Result<ByteView> ReadSingle(ByteView input, std::uint8_t tag);

// The dotted text of OID content octets; fails on malformed encodings.
platform::error::Result<std::string> OidToText(ByteView content);

// DER building blocks: each returns a complete element.
Bytes Tlv(std::uint8_t tag, ByteView content);
// Concatenates complete elements, as in a SEQUENCE's content.
Bytes Concat(std::initializer_list<ByteView> parts);
Bytes Sequence(std::initializer_list<ByteView> fields);
Bytes Integer(std::int64_t value);
Bytes OctetString(ByteView content);
Bytes Null();
// `dotted` must be a well-formed object identifier known at compile time.
Bytes Oid(std::string_view dotted);

}  // namespace orvane::crypto::pkcs12
