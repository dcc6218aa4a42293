/*
 * Rejects any name that could leave the folder or break a listing line: empty, "." or "..", a
 * slash, or anything HasControlCharacter reports.
 */
#include "platform/fsutil/file_name.h"

#include "platform/text/control_characters.h"

namespace orvane::platform::fsutil {

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && !text::HasControlCharacter(name);
}

}  // namespace orvane::platform::fsutil
