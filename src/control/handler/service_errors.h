// The common mapping of a service error to an answer: ErrNotFound gives the
// operation's 404 responder, ErrConflict its 409 responder (where it has one),
// every other error the 500 responder with the error's text as body.
#pragma once

#include <type_traits>

#include "control/restapi/operations/responder.h"
#include "platform/error/error.h"
#include "services/errors/errors.h"

namespace orvane::control::handler {

// The 500 answer with the service failure body.
template <class InternalServerError>
restapi::operations::ResponderPtr Failure(const platform::error::Error& error) {
  return restapi::operations::Respond<InternalServerError>(
      restapi::operations::ServiceFailure(error));
}

// Conflict is void for operations without a 409.
template <class NotFound, class Conflict, class InternalServerError>
restapi::operations::ResponderPtr MapError(const platform::error::Error& error) {
  if (error.Is(services::errors::ErrNotFound)) return restapi::operations::Respond<NotFound>();
  if constexpr (!std::is_void_v<Conflict>) {
    if (error.Is(services::errors::ErrConflict)) return restapi::operations::Respond<Conflict>();
  }
  return Failure<InternalServerError>(error);
}

}  // namespace orvane::control::handler
