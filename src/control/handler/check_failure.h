// The 422 answers of the save checks: the check failure body with the
// check's fixed text and, for the certificate check, the validation error.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "control/models/error_message.h"
#include "control/restapi/operations/responder.h"

namespace orvane::control::handler {

inline constexpr const char* kExternalCertificateNotOk = "The external certificate is not ok";
inline constexpr const char* kInternalCertificateNotOk = "The internal certificate is not ok";

inline restapi::operations::ResponderPtr CheckFailure(std::string message,
                                                      std::vector<std::string> details = {}) {
  return restapi::operations::Respond<restapi::operations::ErrorResponder<422>>(
      models::ErrorMessage{422, std::move(details), std::move(message)});
}

}  // namespace orvane::control::handler
