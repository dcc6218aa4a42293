/*
 * Defines the two shared error objects, each built once during static initialization.
 */
#include "services/errors/errors.h"

namespace orvane::services::errors {

const platform::error::Error ErrNotFound = platform::error::Error::New("not found");
const platform::error::Error ErrConflict = platform::error::Error::New("conflict");

}  // namespace orvane::services::errors
