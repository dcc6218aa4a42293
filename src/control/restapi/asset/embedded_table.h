// The table that the build step generates from the built web files.
#pragma once

#include <span>

#include "control/restapi/asset/file_system.h"

namespace orvane::control::restapi::asset {

std::span<const FileRecord> EmbeddedRecords();

}  // namespace orvane::control::restapi::asset
