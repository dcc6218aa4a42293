// The type families of the multiplex profile operations.
// Per operation: its parameters (bound in the order of the route table), the
// handler interface and function adapter, the HTTP handler and one responder
// per answer a handler can give.
#pragma once

#include <optional>
#include <string>

#include "control/models/multiplex_profile.h"
#include "control/restapi/operations/binder.h"
#include "control/restapi/operations/operation.h"
#include "control/restapi/operations/responder.h"
#include "platform/http/types.h"

namespace orvane::control::restapi::operations {

// Parameters of listing the multiplex profiles of one comm profile. The handler answers with a
// list responder, an empty 404 or 409, or a 500 error responder.
struct ListMuxProfilesParams {
  // Points at the request that BindRequest was given and stays null before binding; it must not be
  // used once that request is gone.
  const platform::http::Request* HTTPRequest = nullptr;
  std::string CommProfile;

  void BindRequest(Binder& binder);
};
using ListMuxProfilesHandler = OperationHandler<ListMuxProfilesParams>;
using ListMuxProfilesHandlerFunc = OperationHandlerFunc<ListMuxProfilesParams>;
using ListMuxProfiles = Operation<ListMuxProfilesParams>;
using ListMuxProfilesOK = ListResponder<models::MultiplexProfile>;
using ListMuxProfilesNotFound = EmptyResponder<404>;
using ListMuxProfilesConflict = EmptyResponder<409>;
using ListMuxProfilesInternalServerError = ErrorResponder<500>;

// Parameters of saving a multiplex profile under a comm profile. This is the only operation of the
// family that reads a body and the only one with a 422 answer; besides that the handler gives an
// empty 204, 404 or 409, or a 500 error responder.
struct SaveMuxProfileParams {
  const platform::http::Request* HTTPRequest = nullptr;
  // Stays empty until the binder fills it from the request body.
  std::optional<models::MultiplexProfile> Body;
  std::string CommProfile;

  void BindRequest(Binder& binder);
};
using SaveMuxProfileHandler = OperationHandler<SaveMuxProfileParams>;
using SaveMuxProfileHandlerFunc = OperationHandlerFunc<SaveMuxProfileParams>;
using SaveMuxProfile = Operation<SaveMuxProfileParams>;
using SaveMuxProfileNoContent = EmptyResponder<204>;
using SaveMuxProfileNotFound = EmptyResponder<404>;
using SaveMuxProfileConflict = EmptyResponder<409>;
using SaveMuxProfileUnprocessableEntity = ErrorResponder<422>;
using SaveMuxProfileInternalServerError = ErrorResponder<500>;

// Parameters of fetching one multiplex profile, named by cls_id and cls_type within a comm
// profile. The handler answers 200 with the profile as payload, an empty 404 or 409, or a 500
// error responder.
struct FetchMuxProfileParams {
  const platform::http::Request* HTTPRequest = nullptr;
  std::string ClsID;
  std::string ClsType;
  std::string CommProfile;

  void BindRequest(Binder& binder);
};
using FetchMuxProfileHandler = OperationHandler<FetchMuxProfileParams>;
using FetchMuxProfileHandlerFunc = OperationHandlerFunc<FetchMuxProfileParams>;
using FetchMuxProfile = Operation<FetchMuxProfileParams>;
using FetchMuxProfileOK = PayloadResponder<200, models::MultiplexProfile>;
using FetchMuxProfileNotFound = EmptyResponder<404>;
using FetchMuxProfileConflict = EmptyResponder<409>;
using FetchMuxProfileInternalServerError = ErrorResponder<500>;

// Parameters of switching a multiplex profile on or off: the same three keys as fetch and delete
// plus the "active" flag. The handler answers 200 with the resulting profile, an empty 404 or 409,
// or a 500 error responder.
struct ActivateMuxProfileParams {
  const platform::http::Request* HTTPRequest = nullptr;
  // False until binding sets it.
  bool Active = false;
  std::string ClsID;
  std::string ClsType;
  std::string CommProfile;

  void BindRequest(Binder& binder);
};
using ActivateMuxProfileHandler = OperationHandler<ActivateMuxProfileParams>;
using ActivateMuxProfileHandlerFunc = OperationHandlerFunc<ActivateMuxProfileParams>;
using ActivateMuxProfile = Operation<ActivateMuxProfileParams>;
using ActivateMuxProfileOK = PayloadResponder<200, models::MultiplexProfile>;
using ActivateMuxProfileNotFound = EmptyResponder<404>;
using ActivateMuxProfileConflict = EmptyResponder<409>;
using ActivateMuxProfileInternalServerError = ErrorResponder<500>;

// Parameters of deleting one multiplex profile, named by the same three keys as fetch. The handler
// answers an empty 204, an empty 404 or 409, or a 500 error responder.
struct DeleteMuxProfileParams {
  const platform::http::Request* HTTPRequest = nullptr;
  std::string ClsID;
  std::string ClsType;
  std::string CommProfile;

  void BindRequest(Binder& binder);
};
using DeleteMuxProfileHandler = OperationHandler<DeleteMuxProfileParams>;
using DeleteMuxProfileHandlerFunc = OperationHandlerFunc<DeleteMuxProfileParams>;
using DeleteMuxProfile = Operation<DeleteMuxProfileParams>;
using DeleteMuxProfileNoContent = EmptyResponder<204>;
using DeleteMuxProfileNotFound = EmptyResponder<404>;
using DeleteMuxProfileConflict = EmptyResponder<409>;
using DeleteMuxProfileInternalServerError = ErrorResponder<500>;

}  // namespace orvane::control::restapi::operations
