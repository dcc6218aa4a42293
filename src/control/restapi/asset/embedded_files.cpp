/*
 * Builds one FileSystem from the generated records on the first call; later calls share it.
 */
#include "control/restapi/asset/embedded_files.h"

#include "control/restapi/asset/embedded_table.h"

namespace orvane::control::restapi::asset {

const FileSystem& EmbeddedFiles() {
  static const FileSystem files(EmbeddedRecords());
  return files;
}

}  // namespace orvane::control::restapi::asset
