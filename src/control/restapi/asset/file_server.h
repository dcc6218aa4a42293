// Serves files of a FileSystem over HTTP. The request's path is the file's
// path: it is decoded and cleaned (".." stops at the root) before it is looked
// up, and every redirect names the cleaned path, so no request can reach
// outside the table or send a client elsewhere.
//
// - a directory path ending in "/" gets the directory's index.html, or a
//   listing when there is none; without the "/" it is redirected to it;
// - ".../index.html" is redirected to its directory, a file path ending in
//   "/" to the path without it;
// - Content-Type follows the extension; Last-Modified is sent and
//   If-Modified-Since / If-Unmodified-Since / If-Range honoured;
// - Range is served with 206 (one range, or multipart/byteranges), 416 when
//   it is invalid or lies past the end (see ParseRange for the bounds);
// - HEAD gets the headers of GET without the body; a missing path is 404.
#pragma once

#include "control/restapi/asset/file_system.h"
#include "platform/http/types.h"

namespace orvane::control::restapi::asset {

platform::http::Response ServeFile(const FileSystem& files, const platform::http::Request& request);

}  // namespace orvane::control::restapi::asset
