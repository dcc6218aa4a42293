// Names from outside (profile names, key aliases) that become file names.
#pragma once

#include <string_view>

namespace orvane::platform::fsutil {

// True when `name` names a file directly inside a folder: not empty, not "."
// or "..", no "/" and no control character (NUL included). Only such names
// may be joined to a folder, so nothing outside the folder is ever touched
// and every listing shows the name on one line.
bool IsPlainFileName(std::string_view name);

}  // namespace orvane::platform::fsutil
