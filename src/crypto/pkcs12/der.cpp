/*
 * Reads and writes DER, the strict binary form of ASN.1. A DerReader keeps a view of the input not
 * yet read in rest_. Each read validates the next header with ReadHeader, requires the expected
 * tag and then moves rest_ past the whole element, so fields must be read in their encoded order.
 * Enter gives a fresh reader over one element's content, and ExpectEnd or ExpectNoTrailingData
 * checks that nothing is left once the last field is read. The writers build every element through
 * Tlv, which emits the tag, a minimal length and the content; nesting is done by concatenating
 * finished elements.
 */
#include "crypto/pkcs12/der.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace orvane::crypto::pkcs12 {

using platform::error::Error;
using platform::error::Result;

namespace {

Error ReaderError(std::string_view what) { return Error::New("asn1: " + std::string(what)); }

std::string TagText(std::uint8_t tag) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", tag);
  return text;
}

// Lengths below 0x80 use the short form. Longer ones use 0x80 | count followed by the big-endian
// bytes, so 300 becomes 82 01 2C.
void AppendLength(Bytes& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t digits[sizeof(std::size_t)];
  int count = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8) {
    digits[count++] = static_cast<std::uint8_t>(rest & 0xff);
  }
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  while (count > 0) {
    out.push_back(digits[--count]);
  }
}

// Groups of seven bits are written most significant first, with the high bit set on every group
// but the last: 840 becomes 86 48.
void AppendBase128(Bytes& out, std::uint64_t value) {
  std::uint8_t groups[10];
  int count = 0;
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7f);
    value >>= 7;
  } while (value != 0);
  while (count > 1) {
    out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
  }
  out.push_back(groups[0]);
}

}  // namespace

Error TrailingDataError() {
  // One identity for the whole process: callers may test for it with Is().
  static const Error trailing = Error::New("pkcs12: trailing data found");
  return trailing;
}

Result<DerReader::Header> DerReader::ReadHeader() const {
  if (rest_.empty()) {
    return ReaderError("missing element");
  }
  const std::uint8_t tag = rest_[0];
  // All five low bits set announces a multi-byte tag number, which this reader does not parse.
  if ((tag & 0x1f) == 0x1f) {
    return ReaderError("high tag numbers are not supported");
  }
  if (rest_.size() < 2) {
    return ReaderError("truncated element header");
  }
  const std::uint8_t first = rest_[1];
  std::size_t length = 0;
  std::size_t header_size = 2;
  if (first < 0x80) {
    length = first;
  } else {
    const std::size_t count = first & 0x7f;
    if (count == 0) {
      return ReaderError("indefinite length is not allowed in DER");
    }
    // More length bytes than a size_t holds would overflow the shift loop below.
    if (count > sizeof(std::size_t)) {
      return ReaderError("length too large");
    }
    if (rest_.size() < 2 + count) {
      return ReaderError("truncated element header");
    }
    // DER requires the shortest length encoding, so a leading zero byte, or the long form used for
    // a value below 0x80, is refused.
    if (rest_[2] == 0) {
      return ReaderError("non-minimal length");
    }
    for (std::size_t i = 0; i < count; ++i) {
      length = (length << 8) | rest_[2 + i];
    }
    if (length < 0x80) {
      return ReaderError("non-minimal length");
    }
    header_size += count;
  }
  // The length is compared with the bytes left after the header rather than adding it to
  // header_size, which avoids overflow.
  if (length > rest_.size() - header_size) {
    return ReaderError("truncated element");
  }
  return Header{tag, header_size, length};
}

Result<DerReader::Element> DerReader::Next(std::uint8_t tag) {
  auto header = ReadHeader();
  if (!header) {
    return header.error();
  }
  // The whole tag byte must match, including the class and constructed bits.
  if (header->tag != tag) {
    return ReaderError("unexpected tag " + TagText(header->tag) + ", expected " + TagText(tag));
  }
  const ByteView whole = rest_.first(header->header_size + header->content_size);
  rest_ = rest_.subspan(whole.size());
  return Element{whole, whole.subspan(header->header_size)};
}

Result<ByteView> DerReader::ReadWhole(std::uint8_t tag) {
  auto element = Next(tag);
  if (!element) {
    return element.error();
  }
  return element->whole;
}

// Takes whatever tag comes next and returns the element's full encoding, header included.
Result<ByteView> DerReader::ReadAny() {
  if (rest_.empty()) {
    return ReaderError("missing element");
  }
  return ReadWhole(rest_[0]);
}

Result<ByteView> DerReader::Read(std::uint8_t tag) {
  auto element = Next(tag);
  if (!element) {
    return element.error();
  }
  return element->content;
}

// When Peek(tag) is false this returns an empty view without consuming anything, so the caller
// cannot tell an absent field from a present one with empty content.
Result<ByteView> DerReader::ReadOptional(std::uint8_t tag) {
  if (!Peek(tag)) {
    return ByteView();
  }
  return Read(tag);
}

Result<DerReader> DerReader::Enter(std::uint8_t tag) {
  auto content = Read(tag);
  if (!content) {
    return content.error();
  }
  return DerReader(*content);
}

Result<int> DerReader::ReadInt() {
  auto content = Read(tag::kInteger);
  if (!content) {
    return content.error();
  }
  const ByteView bytes = *content;
  if (bytes.empty()) {
    return ReaderError("empty integer");
  }
  // A leading 00 before a clear high bit, or FF before a set high bit, only repeats the sign, and
  // DER forbids that.
  if (bytes.size() > 1 && ((bytes[0] == 0x00 && (bytes[1] & 0x80) == 0) ||
                           (bytes[0] == 0xff && (bytes[1] & 0x80) != 0))) {
    return ReaderError("non-minimal integer");
  }
  if (bytes.size() > sizeof(int)) {
    return ReaderError("integer too large");
  }
  // Sign-extend from the first byte, then shift in the rest.
  std::int64_t value = (bytes[0] & 0x80) != 0 ? -1 : 0;
  for (const std::uint8_t byte : bytes) {
    value = value * 256 + byte;
  }
  return static_cast<int>(value);
}

Result<std::string> DerReader::ReadOid() {
  auto content = Read(tag::kOid);
  if (!content) {
    return content.error();
  }
  return OidToText(*content);
}

// Reports leftover data as a generic reader error, whereas ExpectNoTrailingData returns the shared
// TrailingDataError.
Error DerReader::ExpectEnd() const {
  return rest_.empty() ? Error() : ReaderError("unexpected data after the last field");
}

Error DerReader::ExpectNoTrailingData() const {
  return rest_.empty() ? Error() : TrailingDataError();
}

// The input must be exactly one element of `tag`, and any bytes after it give TrailingDataError.
Result<ByteView> ReadSingle(ByteView input, std::uint8_t tag) {
  DerReader reader(input);
  auto content = reader.Read(tag);
  if (!content) {
    return content.error();
  }
  if (Error trailing = reader.ExpectNoTrailingData()) {
    return trailing;
  }
  return *content;
}

Result<std::string> OidToText(ByteView content) {
  if (content.empty()) {
    return ReaderError("empty object identifier");
  }
  std::string text;
  std::uint64_t arc = 0;
  bool first_arc = true;
  bool arc_started = false;
  for (const std::uint8_t byte : content) {
    // A subidentifier that starts with 0x80 carries a leading zero group, which is not minimal.
    if (!arc_started && byte == 0x80) {
      return ReaderError("non-minimal object identifier");
    }
    // The check comes before the shift, so arc << 7 can never push out set bits.
    if (arc > (std::numeric_limits<std::uint64_t>::max() >> 7)) {
      return ReaderError("object identifier arc too large");
    }
    arc = (arc << 7) | (byte & 0x7f);
    arc_started = true;
    if ((byte & 0x80) != 0) {
      continue;
    }
    if (first_arc) {
      // The first subidentifier packs the first two arcs as 40 * a + b.
      const std::uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      text = std::to_string(top) + "." + std::to_string(arc - 40 * top);
      first_arc = false;
    } else {
      text += "." + std::to_string(arc);
    }
    arc = 0;
    arc_started = false;
  }
  // A last byte with its continuation bit still set leaves the subidentifier unfinished.
  if (arc_started) {
    return ReaderError("truncated object identifier");
  }
  return text;
}

Bytes Tlv(std::uint8_t tag, ByteView content) {
  Bytes out;
  out.reserve(content.size() + 6);
  out.push_back(tag);
  AppendLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (const ByteView part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

Bytes Sequence(std::initializer_list<ByteView> fields) {
  return Tlv(tag::kSequence, Concat(fields));
}

Bytes Integer(std::int64_t value) {
  Bytes content;
  // Big-endian two's complement, dropping leading bytes that only repeat the sign.
  for (int shift = 56; shift >= 0; shift -= 8) {
    content.push_back(
        static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> shift) & 0xff));
  }
  std::size_t start = 0;
  while (start + 1 < content.size() &&
         ((content[start] == 0x00 && (content[start + 1] & 0x80) == 0) ||
          (content[start] == 0xff && (content[start + 1] & 0x80) != 0))) {
    ++start;
  }
  return Tlv(tag::kInteger, ByteView(content).subspan(start));
}

Bytes OctetString(ByteView content) { return Tlv(tag::kOctetString, content); }

Bytes Null() { return Tlv(tag::kNull, {}); }

Bytes Oid(std::string_view dotted) {
  std::vector<std::uint64_t> arcs;
  // Each dotted part is parsed with std::from_chars, and a part that does not parse leaves its arc
  // at 0.
  while (!dotted.empty()) {
    const std::size_t dot = dotted.find('.');
    const std::string_view part = dotted.substr(0, dot);
    std::uint64_t arc = 0;
    std::from_chars(part.data(), part.data() + part.size(), arc);
    arcs.push_back(arc);
    dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
  }
  Bytes content;
  // At least two arcs are required, or at() throws std::out_of_range. "1.2.840" encodes 1 * 40 + 2
  // = 42, then 840 as 86 48.
  AppendBase128(content, arcs.at(0) * 40 + arcs.at(1));
  for (std::size_t i = 2; i < arcs.size(); ++i) {
    AppendBase128(content, arcs[i]);
  }
  return Tlv(tag::kOid, content);
}

}  // namespace orvane::crypto::pkcs12
