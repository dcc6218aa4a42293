// `openssl s_server` as the far end of a test's TLS connection.
#pragma once

#include <string>
#include <vector>

#include "support/process/process.h"

namespace orvane::support::tls {

// Starts `openssl s_server` on 127.0.0.1 with a kernel-chosen port and the
// extra arguments; returns once it listens. Its standard input stays open
// (WriteInput sends to the TLS peer) and its output holds standard error too.
// Throws std::runtime_error when it does not start.
struct OpensslServer {
  explicit OpensslServer(const std::vector<std::string>& args);
  testsupport::Child process;
  unsigned short port = 0;
};

}  // namespace orvane::support::tls
