// The type families of the logbook operation.
// Per operation: its parameters (bound in the order of the route table), the
// handler interface and function adapter, the HTTP handler and one responder
// per answer a handler can give.
#pragma once

#include <optional>
#include <string>

#include "control/models/logbook_entry.h"
#include "control/restapi/operations/binder.h"
#include "control/restapi/operations/operation.h"
#include "control/restapi/operations/responder.h"
#include "platform/http/types.h"

namespace orvane::control::restapi::operations {

struct FetchLogbookParams {
  const platform::http::Request* HTTPRequest = nullptr;
  std::optional<std::string> From;
  std::optional<std::string> To;

  void BindRequest(Binder& binder);
};
using FetchLogbookHandler = OperationHandler<FetchLogbookParams>;
using FetchLogbookHandlerFunc = OperationHandlerFunc<FetchLogbookParams>;
using FetchLogbook = Operation<FetchLogbookParams>;
using FetchLogbookOK = ListResponder<models::LogbookEntry>;
using FetchLogbookBadRequest = EmptyResponder<400>;
using FetchLogbookInternalServerError = ErrorResponder<500>;

}  // namespace orvane::control::restapi::operations
