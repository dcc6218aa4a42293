/*
 * Lifts the soft limit on open descriptors to the hard limit and reports the value before and
 * after.
 */
#include "platform/net/descriptor_limit.h"

#include <cerrno>
#include <cstring>

namespace orvane::platform::net {

DescriptorLimit RaiseDescriptorLimit() {
  DescriptorLimit result;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  result.before = result.after = limit.rlim_cur;
  // The soft limit is already at the hard limit: there is nothing to set, and before equals after.
  if (limit.rlim_cur == limit.rlim_max) return result;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  result.after = limit.rlim_cur;
  return result;
}

}  // namespace orvane::platform::net
