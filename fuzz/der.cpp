// The strict DER reader: every element of a fuzzed input is read, entered
// when constructed, and read as an INTEGER or OID where it carries that tag.
#include "crypto/pkcs12/der.h"

#include <cstdint>
#include <vector>

namespace p12 = orvane::crypto::pkcs12;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)p12::OidToText(p12::ByteView(data, size));
  // The walk keeps its own stack: the reader does not recurse, and neither
  // does its fuzz target.
  std::vector<p12::DerReader> pending{p12::DerReader(p12::ByteView(data, size))};
  while (!pending.empty()) {
    p12::DerReader reader = pending.back();
    pending.pop_back();
    while (!reader.Empty()) {
      const std::uint8_t tag = reader.Rest()[0];
      p12::DerReader probe = reader;
      if (tag == p12::tag::kInteger) {
        (void)probe.ReadInt();
      } else if (tag == p12::tag::kOid) {
        (void)probe.ReadOid();
      } else if ((tag & 0x20) != 0) {
        if (auto inner = probe.Enter(tag)) pending.push_back(*inner);
      }
      auto whole = reader.ReadAny();
      if (!whole) break;
      (void)p12::ReadSingle(*whole, tag);
    }
    (void)reader.ExpectEnd();
  }
  return 0;
}
