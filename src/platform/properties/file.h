// Reading and safely replacing properties files on disk.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "platform/error/error.h"
#include "platform/properties/properties.h"

namespace orvane::platform::properties {

// Reads and parses a file, then checks that its values expand. Nothing when
// the file does not exist. A stop request ends the work with ErrStopped.
Result<std::optional<Properties>> Load(const std::string& path, const std::stop_token& stop = {});

// Replaces the file at `path` with Write(props) so that it always holds either
// the old or the new content: a temporary file in the same directory, with
// permissions 0600 since it may hold secrets, is written, flushed to disk and
// renamed over `path`, then the directory is flushed. The directory must exist.
Error Save(const std::string& path, const Properties& props);

}  // namespace orvane::platform::properties
