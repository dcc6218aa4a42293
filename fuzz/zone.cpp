// The zone readers: a compiled zone file and a POSIX TZ rule (the same bytes
// serve as both), asked for offsets across the years.
#include "platform/zone/zone.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace zone = orvane::platform::zone;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace std::chrono;
  const sys_seconds instants[] = {sys_days{1900y / January / 1}, sys_days{2040y / July / 1},
                                  sys_days{2200y / December / 31}};
  if (auto file = zone::Zone::FromFileContent(text)) {
    for (sys_seconds at : instants) (void)file->OffsetAt(at);
  }
  if (auto rule = zone::Rule::Parse(text)) {
    for (sys_seconds at : instants) (void)rule->OffsetAt(at);
  }
  return 0;
}
