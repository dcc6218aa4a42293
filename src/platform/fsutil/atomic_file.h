// Replacing and removing files so that a crash, a kill, a power cut or a full
// disk never leaves half a file where a good one was, nor brings a removed
// one back.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace orvane::platform::fsutil {

// Replaces the file at `path` with `data`; when `path` is a symbolic link,
// the file it leads to is replaced and the link stays. A temporary file in
// the replaced file's folder (named by TempNameFor), created with `mode` (the
// process's file creation mask applies), is written, flushed to disk and
// renamed over the file, then the folder is flushed. The file thus always
// holds either the old or the new content. On failure the temporary file is
// removed and the error names the step and the file.
platform::error::Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Removes the file at `path` (a link itself, not what it leads to) and
// flushes its folder, so that the file stays removed after a power cut. The
// error reads "remove <path>: <reason>".
platform::error::Error RemoveFile(const std::string& path);

// The name of a temporary file for the file `fileName` in a folder whose
// names hold at most `maxName` bytes: "." + the file name + ".tmp-" + six
// characters, the file name shortened (at a character boundary) where the
// whole would be longer than `maxName`. So the temporary name fits wherever
// the file name fits.
std::string TempNameFor(std::string_view fileName, std::size_t maxName);

// True for the names of temporary files that WriteFileAtomic leaves behind
// when the process is killed between creating and renaming one.
bool IsLeftoverTempName(std::string_view fileName);

// Removes the temporary files that killed writes left directly in `folder`
// and returns their paths; a folder that cannot be read gives none.
std::vector<std::string> RemoveLeftoverTempFiles(const std::string& folder);

// The same for the temporary files of the one file at `path` only: beside
// it, and, when it is a symbolic link, beside the file it leads to.
std::vector<std::string> RemoveLeftoverTempFilesOf(const std::string& path);

// Wrapped by the error of ReadWholeFile when the file does not exist.
extern const platform::error::Error ErrNoSuchFile;

// The whole file, or the error of opening or reading it (a folder fails).
platform::error::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace orvane::platform::fsutil
