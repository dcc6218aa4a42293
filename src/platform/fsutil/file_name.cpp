#include "platform/fsutil/file_name.h"

namespace orvane::platform::fsutil {

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace orvane::platform::fsutil
