// The properties parser, and the writer's promise that every set it writes
// reads back as the same keys and values.
#include "platform/properties/properties.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace props = orvane::platform::properties;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = props::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  for (const props::Entry& entry : parsed->Entries()) (void)parsed->Expanded(entry.key);
  auto again = props::Parse(props::Write(*parsed));
  if (!again || again->Entries().size() != parsed->Entries().size()) std::abort();
  for (std::size_t i = 0; i < parsed->Entries().size(); ++i) {
    const props::Entry& a = parsed->Entries()[i];
    const props::Entry& b = again->Entries()[i];
    if (a.key != b.key || a.value != b.value) std::abort();
  }
  return 0;
}
