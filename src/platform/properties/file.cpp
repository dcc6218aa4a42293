/*
 * Loads a properties file, returning nothing when the file is absent and checking that every value
 * expands. Saves a file through fsutil's atomic write with mode 0600.
 */
#include "platform/properties/file.h"

#include "platform/fsutil/atomic_file.h"

namespace orvane::platform::properties {

Result<std::optional<Properties>> Load(const std::string& path, const std::stop_token& stop) {
  auto text = fsutil::ReadWholeFile(path);
  // Only a missing file becomes an empty optional; every other read error is returned.
  if (!text && text.error().Is(fsutil::ErrNoSuchFile)) return std::optional<Properties>();
  if (!text) return text.error();
  auto props = Parse(*text, stop);
  if (!props) return props.error();
  if (Error err = props->Verify(stop)) return err;
  return std::optional<Properties>(std::move(*props));
}

Error Save(const std::string& path, const Properties& props) {
  return fsutil::WriteFileAtomic(path, Write(props), 0600);
}

}  // namespace orvane::platform::properties
