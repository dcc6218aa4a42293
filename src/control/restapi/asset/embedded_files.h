// The console's and the API viewer's files, built into the program.
#pragma once

#include "control/restapi/asset/file_system.h"

namespace orvane::control::restapi::asset {

// Built on first use (the control channel calls it before it serves) and
// read-only afterwards, so any number of requests may share it.
const FileSystem& EmbeddedFiles();

}  // namespace orvane::control::restapi::asset
