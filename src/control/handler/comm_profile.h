// Handlers of the communication profile operations. Saving checks, in this
// order, the external certificate, the internal one, the NTP rule and the
// multiplex ports before anything is stored; the profile service repeats the
// last two under its write lock, so two concurrent saves cannot both pass.
#pragma once

#include <memory>

#include "control/handler/entry.h"
#include "control/restapi/operations/commprofile.h"

namespace orvane::control::handler {

// Sorted by name (byte order).
std::shared_ptr<restapi::operations::ListProfilesHandler> NewListCommunicationProfileHandler(
    RuntimePtr runtime);
std::shared_ptr<restapi::operations::FetchProfileHandler> NewFetchCommunicationProfileHandler(
    RuntimePtr runtime);
std::shared_ptr<restapi::operations::ActivateProfileHandler> NewActivateCommunicationProfileHandler(
    RuntimePtr runtime);
std::shared_ptr<restapi::operations::SaveProfileHandler> NewSaveCommunicationProfileHandler(
    RuntimePtr runtime);
std::shared_ptr<restapi::operations::DeleteProfileHandler> NewDeleteCommunicationProfileHandler(
    RuntimePtr runtime);
// Looks the profile up on `reads`, then dials from the I/O thread: at most
// kMaxDialTests tests at once, a further one is refused (503) at once.
std::shared_ptr<restapi::operations::TestProfileHandler> NewTestCommunicationProfileHandler(
    RuntimePtr runtime, platform::lane::Lane& reads);
inline constexpr std::size_t kMaxDialTests = 16;

}  // namespace orvane::control::handler
