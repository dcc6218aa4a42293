// Handlers of the multiplex profile operations of one communication profile.
// Saving checks the external certificate, the internal one and the entry's
// port, in this order, before the profile itself is looked up.
#pragma once

#include <memory>

#include "control/handler/entry.h"
#include "control/restapi/operations/multiplexprofile.h"

namespace orvane::control::handler {

// Sorted by CLS type (byte order).
std::shared_ptr<restapi::operations::ListMuxProfilesHandler> NewListMultiplexProfileHandler(
    RuntimePtr runtime);
std::shared_ptr<restapi::operations::SaveMuxProfileHandler> NewSaveMultiplexProfileHandler(
    RuntimePtr runtime);
std::shared_ptr<restapi::operations::FetchMuxProfileHandler> NewFetchMultiplexProfileHandler(
    RuntimePtr runtime);
std::shared_ptr<restapi::operations::ActivateMuxProfileHandler> NewActivateMultiplexProfileHandler(
    RuntimePtr runtime);
std::shared_ptr<restapi::operations::DeleteMuxProfileHandler> NewDeleteMultiplexProfileHandler(
    RuntimePtr runtime);

}  // namespace orvane::control::handler
