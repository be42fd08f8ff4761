/*
 * Lifts the process's own descriptor cap through getrlimit and setrlimit, falling back to a finite
 * count.
 */
#include "servers/common/OpenFileLimit.h"

#include <sys/resource.h>

namespace multisoap::tools {

std::size_t raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // If this fails, limit keeps the old soft value, which still applies.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // Unlimited becomes 1 << 20, that is 1048576.
  return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(1) << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace multisoap::tools
