// What the code under test flushed to disk. A test binary that links this
// defines fsync itself: each call is recorded with the path of its file or
// folder and then passed on to the C library's fsync.
#pragma once

#include <string>
#include <vector>

namespace orvane::testsupport {

// The paths flushed since the last call, oldest first, and forgets them.
std::vector<std::string> TakeFlushedPaths();

}  // namespace orvane::testsupport
