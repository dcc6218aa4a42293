// The process's limit of open descriptors: every connection, listener and
// file takes one, and the soft limit that a service is started with (often
// 1,024) is far below what the system allows it (the hard limit).
#pragma once

#include <sys/resource.h>

#include <string>

namespace orvane::platform::net {

struct DescriptorLimit {
  rlim_t before = 0;  // the soft limit found
  rlim_t after = 0;   // the soft limit now
  std::string error;  // why it could not be raised; empty on success
};

// Raises the soft limit to the hard limit.
DescriptorLimit RaiseDescriptorLimit();

}  // namespace orvane::platform::net
