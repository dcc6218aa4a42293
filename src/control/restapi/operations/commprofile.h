// The type families of the communication profile operations.
// Per operation: its parameters (bound in the order of the route table), the
// handler interface and function adapter, the HTTP handler and one responder
// per answer a handler can give.
#pragma once

#include <optional>
#include <string>

#include "control/models/communication_profile.h"
#include "control/models/test_result.h"
#include "control/restapi/operations/binder.h"
#include "control/restapi/operations/operation.h"
#include "control/restapi/operations/responder.h"
#include "platform/http/types.h"

namespace orvane::control::restapi::operations {

// Lists every profile; the request is the only input.
struct ListProfilesParams {
  const platform::http::Request* HTTPRequest = nullptr;

  void BindRequest(Binder& binder);
};
using ListProfilesHandler = OperationHandler<ListProfilesParams>;
using ListProfilesHandlerFunc = OperationHandlerFunc<ListProfilesParams>;
using ListProfiles = Operation<ListProfilesParams>;
using ListProfilesOK = ListResponder<models::CommunicationProfile>;

struct SaveProfileParams {
  const platform::http::Request* HTTPRequest = nullptr;
  // Stays empty unless the body decoded into a CommunicationProfile and passed Validate. An empty,
  // whitespace-only or unreadable body records a failure instead.
  std::optional<models::CommunicationProfile> Body;

  void BindRequest(Binder& binder);
};
using SaveProfileHandler = OperationHandler<SaveProfileParams>;
using SaveProfileHandlerFunc = OperationHandlerFunc<SaveProfileParams>;
using SaveProfile = Operation<SaveProfileParams>;
using SaveProfileNoContent = EmptyResponder<204>;
using SaveProfileUnprocessableEntity = ErrorResponder<422>;
using SaveProfileInternalServerError = ErrorResponder<500>;

struct FetchProfileParams {
  const platform::http::Request* HTTPRequest = nullptr;
  // Empty when the path parameter is missing from the match. Its text is kept even when the spec
  // pattern rejects it.
  std::string Name;

  void BindRequest(Binder& binder);
};
using FetchProfileHandler = OperationHandler<FetchProfileParams>;
using FetchProfileHandlerFunc = OperationHandlerFunc<FetchProfileParams>;
using FetchProfile = Operation<FetchProfileParams>;
using FetchProfileOK = PayloadResponder<200, models::CommunicationProfile>;
using FetchProfileNotFound = EmptyResponder<404>;
using FetchProfileInternalServerError = ErrorResponder<500>;

struct ActivateProfileParams {
  const platform::http::Request* HTTPRequest = nullptr;
  // False unless the path word is a true word such as "1", "yes" or "enabled" in any letter case.
  bool Active = false;
  // Bound after Active; a pattern or enumeration failure here is collected alongside any earlier
  // one.
  std::string Name;

  void BindRequest(Binder& binder);
};
using ActivateProfileHandler = OperationHandler<ActivateProfileParams>;
using ActivateProfileHandlerFunc = OperationHandlerFunc<ActivateProfileParams>;
using ActivateProfile = Operation<ActivateProfileParams>;
using ActivateProfileOK = PayloadResponder<200, models::CommunicationProfile>;
using ActivateProfileNotFound = EmptyResponder<404>;
using ActivateProfileInternalServerError = ErrorResponder<500>;

struct DeleteProfileParams {
  const platform::http::Request* HTTPRequest = nullptr;
  // As in FetchProfileParams, an empty name is possible and is left for the handler to answer,
  // e.g. with 404.
  std::string Name;

  void BindRequest(Binder& binder);
};
using DeleteProfileHandler = OperationHandler<DeleteProfileParams>;
using DeleteProfileHandlerFunc = OperationHandlerFunc<DeleteProfileParams>;
using DeleteProfile = Operation<DeleteProfileParams>;
using DeleteProfileNoContent = EmptyResponder<204>;
using DeleteProfileNotFound = EmptyResponder<404>;
using DeleteProfileInternalServerError = ErrorResponder<500>;

struct TestProfileParams {
  const platform::http::Request* HTTPRequest = nullptr;
  // The profile to test. The answer lists one CommunicationTestResult per entry, through
  // ListResponder.
  std::string Name;

  void BindRequest(Binder& binder);
};
using TestProfileHandler = OperationHandler<TestProfileParams>;
using TestProfileHandlerFunc = OperationHandlerFunc<TestProfileParams>;
using TestProfile = Operation<TestProfileParams>;
using TestProfileOK = ListResponder<models::CommunicationTestResult>;
using TestProfileNotFound = EmptyResponder<404>;
using TestProfileInternalServerError = ErrorResponder<500>;

}  // namespace orvane::control::restapi::operations
