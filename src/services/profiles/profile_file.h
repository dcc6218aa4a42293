// The profile files: one compact JSON file per profile, named after it.
#pragma once

#include <string>

#include "control/models/communication_profile.h"
#include "platform/error/error.h"

namespace orvane::services::profiles {

// The file content: compact JSON in the record's key order, no final line
// break, with "<", ">" and "&" written as \u003c, \u003e and \u0026.
std::string EncodeProfileFile(const control::models::CommunicationProfile& profile);

// The file name of a profile: its name followed by ".json". Fails when the
// name is missing or is not a plain file name, so that no profile ever
// names a file outside the profile folder.
platform::error::Result<std::string> ProfileFileName(
    const control::models::CommunicationProfile& profile);

}  // namespace orvane::services::profiles
