/*
 * Checks that DecodeWhole accepts a DER buffer only when it holds exactly one complete object,
 * using an ASN.1 INTEGER of value 5. Trailing bytes, a second object, a short length and an empty
 * buffer must each give null.
 */
#include "platform/ossl/ossl.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <vector>

namespace orvane::platform::ossl {
namespace {

TEST(DecodeWhole, AcceptsExactlyOneObject) {
  struct Case {
    const char* name;
    std::vector<unsigned char> der;
    bool decoded;
  };
  const Case cases[] = {
      {"one INTEGER", {0x02, 0x01, 0x05}, true},
      {"a byte after it", {0x02, 0x01, 0x05, 0x00}, false},
      {"a second object after it", {0x02, 0x01, 0x05, 0x02, 0x01, 0x06}, false},
      {"truncated", {0x02, 0x02, 0x05}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing before each case and again at the end keeps one failed decode's errors out of the
    // next case and the next test.
    ClearErrors();
    const Asn1IntegerPtr value = DecodeWhole<Asn1IntegerPtr>(d2i_ASN1_INTEGER, c.der);
    ASSERT_EQ(value != nullptr, c.decoded);
    if (value) {
      EXPECT_EQ(ASN1_INTEGER_get(value.get()), 5);
    }
  }
  ClearErrors();
}

}  // namespace
}  // namespace orvane::platform::ossl
