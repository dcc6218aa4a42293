// The strict DER reader, the DER writer and the password encoding.
#include "crypto/pkcs12/der.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <climits>

#include "crypto/pkcs12/fixtures.h"
#include "crypto/pkcs12/password.h"
#include "platform/ossl/ossl.h"

namespace orvane::crypto::pkcs12 {
namespace {

namespace ossl = platform::ossl;
using test::Hex;
using test::ToHex;

// ReadSingle expects one SEQUENCE here, and the exact error text pins which check fires first. For
// example, "30817f" uses the long form to say 127, which the short form already covers, so it
// fails as non-minimal before any content is read.
TEST(DerReader, RejectsMalformedElements) {
  struct Case {
    std::string input;
    std::string error;
  };
  const Case cases[] = {
      {"", "asn1: missing element"},
      {"30", "asn1: truncated element header"},
      {"3081", "asn1: truncated element header"},
      {"308200", "asn1: truncated element header"},
      {"3080 0000", "asn1: indefinite length is not allowed in DER"},
      {"30817f" + std::string(254, '0'), "asn1: non-minimal length"},
      {"30820005 0000000000", "asn1: non-minimal length"},
      {"3089ffffffffffffffffff", "asn1: length too large"},
      {"3084ffffffff 00", "asn1: truncated element"},
      {"3084fffffffe", "asn1: truncated element"},
      {"3005 020101", "asn1: truncated element"},
      {"1f0100", "asn1: high tag numbers are not supported"},
      {"0400", "asn1: unexpected tag 0x04, expected 0x30"},
      {"3000 00", "pkcs12: trailing data found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto content = ReadSingle(Hex(c.input), tag::kSequence);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().Text(), c.error);
  }
  // Besides its text, the trailing-data failure must be identifiable with Is, so callers can tell
  // it apart from a malformed element.
  EXPECT_TRUE(ReadSingle(Hex("3000 00"), tag::kSequence).error().Is(TrailingDataError()));
}

TEST(DerReader, ReadsLongFormLengths) {
  // The sizes sit on each side of the points where the length form grows: 127/128 switch from
  // short to long form, 255/256 need a second length byte and 65536 a third.
  for (const std::size_t size : {0u, 127u, 128u, 255u, 256u, 65536u}) {
    SCOPED_TRACE(size);
    const Bytes content(size, 0xab);
    const Bytes element = OctetString(content);
    // One tag byte, then either one length byte below 128 or 0x81/0x82/0x83 followed by one to
    // three length bytes; 300 gives 04 82 01 2c, a four-byte header.
    const std::size_t header = size < 128 ? 2 : size < 256 ? 3 : size < 65536 ? 4 : 5;
    EXPECT_EQ(element.size(), header + size);
    auto read = ReadSingle(element, tag::kOctetString);
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_TRUE(std::equal(read->begin(), read->end(), content.begin(), content.end()));
  }
  EXPECT_EQ(ToHex(OctetString(Bytes(200, 0))).substr(0, 6), "0481c8");
  EXPECT_EQ(ToHex(OctetString(Bytes(300, 0))).substr(0, 8), "0482012c");
}

TEST(DerReader, ReadsIntegersThatFitAnInt) {
  struct Case {
    std::string input;
    int value;
  };
  // Each value comes with its minimal two's-complement encoding: 128 needs a leading 00 so it does
  // not read as negative, and -129 becomes ff7f.
  const Case valid[] = {{"020100", 0},
                        {"020103", 3},
                        {"02020080", 128},
                        {"02020800", 2048},
                        {"0201ff", -1},
                        {"020180", -128},
                        {"0202ff7f", -129},
                        {"02047fffffff", INT_MAX},
                        {"020480000000", INT_MIN}};
  for (const Case& c : valid) {
    SCOPED_TRACE(c.input);
    const Bytes input = Hex(c.input);
    DerReader reader(input);
    auto value = reader.ReadInt();
    ASSERT_TRUE(value) << value.error().Text();
    EXPECT_EQ(*value, c.value);
    // The writer produces exactly the minimal form the reader insists on.
    EXPECT_EQ(ToHex(Integer(c.value)), c.input);
  }
  // A zero-length body, a leading 00 or ff that the next byte's top bit already implies, a body of
  // five bytes, and a wrong tag each trip a separate rule.
  const std::pair<std::string, std::string> invalid[] = {
      {"0200", "asn1: empty integer"},
      {"02020001", "asn1: non-minimal integer"},
      {"0202ff80", "asn1: non-minimal integer"},
      {"02050080000000", "asn1: integer too large"},
      {"0401 00", "asn1: unexpected tag 0x04, expected 0x02"},
  };
  for (const auto& [input, error] : invalid) {
    SCOPED_TRACE(input);
    const Bytes bytes = Hex(input);
    DerReader reader(bytes);
    auto value = reader.ReadInt();
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().Text(), error);
  }
}

// A different tag or an exhausted input reads as absent and leaves the element in Rest for the
// next read, but a matching tag with a broken header returns the error instead of being skipped.
TEST(DerReader, ReadsOptionalElementsOnlyWhenTheTagMatches) {
  struct Case {
    std::string input;
    std::string content;  // or the error text
    std::string rest;
  };
  const Case cases[] = {
      {"a003020101 0500", "020101", "0500"},
      {"a000", "", ""},
      {"0500", "", "0500"},  // another element: left for the next read
      {"", "", ""},
      {"a0", "asn1: truncated element header", ""},  // present but malformed: no skipping
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Bytes input = Hex(c.input);
    DerReader reader(input);
    auto content = reader.ReadOptional(tag::Explicit(0));
    if (!content) {
      EXPECT_EQ(content.error().Text(), c.content);
      continue;
    }
    EXPECT_EQ(ToHex(*content), c.content);
    EXPECT_EQ(ToHex(reader.Rest()), c.rest);
  }
}

// OpenSSL's OBJ_txt2obj (numeric form only, flag 1) and i2d_ASN1_OBJECT serve as the reference
// encoding; Oid must match it byte for byte, and ReadOid must give back the same dotted text.
// Examples like "2.999.3" and "0.39" cover first arcs whose combined value needs two bytes or sits
// at the top of arc 0.
TEST(DerOid, EncodesAsOpensslDoesAndReadsBack) {
  for (const std::string dotted :
       {"1.2.840.113549.1.7.1", "1.2.840.113549.1.12.1.6", "1.3.14.3.2.26", "1.3.132.0.35",
        "1.3.36.3.3.2.8.1.1.14", "2.16.840.1.101.3.4.2.1", "2.999.3", "0.39"}) {
    SCOPED_TRACE(dotted);
    ossl::Asn1ObjectPtr object(OBJ_txt2obj(dotted.c_str(), 1));
    ASSERT_TRUE(object);
    // Given a null pointer, i2d_ASN1_OBJECT allocates the buffer itself, so it is copied into
    // expected and then released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int size = i2d_ASN1_OBJECT(object.get(), &der);
    const Bytes expected(der, der + size);
    OPENSSL_free(der);
    EXPECT_EQ(ToHex(Oid(dotted)), ToHex(expected));
    DerReader reader(expected);
    auto text = reader.ReadOid();
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(*text, dotted);
  }
}

// OidToText takes the content bytes without tag and length.
TEST(DerOid, RejectsMalformedIdentifiers) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "asn1: empty object identifier"},
      {"2a8001", "asn1: non-minimal object identifier"},
      {"802a", "asn1: non-minimal object identifier"},
      {"2a86", "asn1: truncated object identifier"},
      {"2a" + std::string(20, 'f') + "7f", "asn1: object identifier arc too large"},
  };
  for (const auto& [content, error] : cases) {
    SCOPED_TRACE(content);
    auto text = OidToText(Hex(content));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().Text(), error);
  }
}

// Each character becomes a big-endian 16-bit unit and a 0000 terminator closes the string, so even
// the empty password gives two bytes. Invalid UTF-8 turns into one U+FFFD per offending byte
// rather than failing.
TEST(BmpPassword, EncodesUcs2WithTerminator) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "0000"},
      {"pw", "007000770000"},
      {"\xc3\xa9", "00e90000"},                      // é
      {"\xe2\x82\xac", "20ac0000"},                  // €
      {"\xef\xbf\xbf", "ffff0000"},                  // U+FFFF, the last encodable character
      {"\xff", "fffd0000"},                          // not UTF-8
      {"a\xe2\x82", "0061fffdfffd0000"},             // truncated sequence: one U+FFFD per byte
      {"\xc0\x80", "fffdfffd0000"},                  // overlong NUL
      {"\xed\xa0\x80", "fffdfffdfffd0000"},          // UTF-16 surrogate
      {"\xf4\x90\x80\x80", "fffdfffdfffdfffd0000"},  // above U+10FFFF
  };
  for (const auto& [password, encoded] : cases) {
    SCOPED_TRACE(ToHex(Bytes(password.begin(), password.end())));
    auto bytes = BmpPassword(password);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    EXPECT_EQ(ToHex(*bytes), encoded);
  }
  // These are valid UTF-8 characters above U+FFFF, which UCS-2 has no unit for, so the whole
  // password is refused instead of being replaced.
  for (const std::string password : {"\xf0\x9f\x94\x91", "ok \xf0\x90\x80\x80"}) {
    auto bytes = BmpPassword(password);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().Text(),
              "pkcs12: string contains characters that cannot be encoded in UCS-2");
  }
}

}  // namespace
}  // namespace orvane::crypto::pkcs12
