/*
 * Binds the logbook fetch parameters: keeps a pointer to the request and reads the optional "from"
 * and "to" texts.
 */
#include "control/restapi/operations/logbook.h"

namespace orvane::control::restapi::operations {

void FetchLogbookParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  binder.Text("from", From);
  binder.Text("to", To);
}

}  // namespace orvane::control::restapi::operations
