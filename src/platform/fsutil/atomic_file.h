// Replacing files so that a crash, a kill or a full disk never leaves half a
// file where a good one was.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace orvane::platform::fsutil {

// Replaces the file at `path` with `data`: a temporary file in the same
// folder (named by TempNameFor), created with `mode` (the process's file
// creation mask applies), is written, flushed to disk and renamed over
// `path`, then the folder is flushed. The file at `path` thus always holds
// either the old or the new content. On failure the temporary file is
// removed and the error names the step and the file.
platform::error::Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// True for the names of temporary files that WriteFileAtomic leaves behind
// when the process is killed between creating and renaming one:
// "." + the target's file name + ".tmp-" + six characters.
bool IsLeftoverTempName(std::string_view fileName);

// Wrapped by the error of ReadWholeFile when the file does not exist.
extern const platform::error::Error ErrNoSuchFile;

// The whole file, or the error of opening or reading it (a folder fails).
platform::error::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace orvane::platform::fsutil
