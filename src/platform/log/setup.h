// The configured outputs of the process: the console and the rotating log
// file, each behind the same level threshold.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/log/logger.h"
#include "platform/log/rotating_file.h"

namespace orvane::platform::log {

// Console format on standard output.
std::shared_ptr<Output> NewConsoleOutput();

// Log-file format into `file`. A failed write (full disk, missing permission,
// a record longer than the size limit) drops that record and nothing else.
std::shared_ptr<Output> NewFileOutput(std::shared_ptr<RotatingFile> file);

// Makes the root write to the console, then to the rotating file `filename`
// (limit `maxsize` units of 1,048,576 bytes, 0 meaning 100; `maxbackups`
// backups kept), both passing records up to `threshold`. The file is only
// opened by the first record written to it; a `filename` that names a folder
// is refused and the outputs stay as they were.
error::Error InitializeLogging(Level threshold, std::string filename, std::int64_t maxsize,
                               std::int64_t maxbackups);

}  // namespace orvane::platform::log
