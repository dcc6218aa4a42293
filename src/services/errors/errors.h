// The two errors every service shares. They are single objects: services
// return them as they are and callers compare with Is(), never by text.
#pragma once

#include "platform/error/error.h"

namespace orvane::services::errors {

// The named profile, multiplex profile or certificate alias is not stored.
extern const platform::error::Error ErrNotFound;
// The operation needs a multiplex profile and the profile is not a multiplex one.
extern const platform::error::Error ErrConflict;

}  // namespace orvane::services::errors
