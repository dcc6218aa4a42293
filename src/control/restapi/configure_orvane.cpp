/*
 * Builds the control channel's handler by wrapping the API's served operations in the global
 * middleware, with the embedded API definition and the embedded web files as the UI layer's
 * content.
 */
#include "control/restapi/configure_orvane.h"

#include "control/restapi/asset/embedded_files.h"
#include "control/restapi/asset/file_server.h"
#include "control/restapi/middleware.h"
#include "control/restapi/operations/embedded_spec.h"

namespace orvane::control::restapi {

platform::http::Handler ConfigureAPI(operations::OrvaneAPI& api, const Counters& counters,
                                     platform::lane::Lane& blocking) {
  api.ServerShutdown = [] {};
  // Built now, before the first request, so that no request pays for it.
  const asset::FileSystem& files = asset::EmbeddedFiles();
  // The lambda holds a reference to the file store, so every web-file request reads the store
  // built above.
  UiFiles ui{operations::EmbeddedSpec(), [&files](const platform::http::Request& request) {
               return asset::ServeFile(files, request);
             }};
  return SetupGlobalMiddleware(api.Serve(), std::move(ui), counters, blocking);
}

}  // namespace orvane::control::restapi
