// The key store decoder. A fuzzed file rarely passes the MAC, so the first
// byte chooses: even, the input is the whole file; odd, the rest is the
// AuthenticatedSafe, wrapped here into a file with a valid MAC so that the
// bag and key readers behind the MAC are reached too.
#include "crypto/pkcs12/pkcs12.h"

#include <cstdint>

#include "crypto/pkcs12/der.h"
#include "crypto/pkcs12/mac.h"

namespace p12 = orvane::crypto::pkcs12;

namespace {

// The password of the seed files, as the key store encodes it (BMPString
// with a final zero pair): "golden".
const p12::Bytes kPassword = {0, 'g', 0, 'o', 0, 'l', 0, 'd', 0, 'e', 0, 'n', 0, 0};

p12::Bytes WithValidMac(p12::ByteView auth_safe) {
  using namespace p12;
  const Bytes salt(8, 0x5a);
  auto mac = ComputeMac(salt, 1, kPassword, auth_safe);
  if (!mac) return {};
  const Bytes mac_data =
      Sequence({Sequence({Sequence({Oid(kOidSha1)}), OctetString(*mac)}), OctetString(salt)});
  return Sequence(
      {Integer(3),
       Sequence({Oid("1.2.840.113549.1.7.1"), Tlv(tag::Explicit(0), OctetString(auth_safe))}),
       mac_data});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const p12::ByteView rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    (void)p12::Decode(rest, "golden");
  } else {
    (void)p12::Decode(WithValidMac(rest), "golden");
  }
  return 0;
}
