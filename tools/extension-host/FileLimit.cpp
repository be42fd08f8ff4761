#include "tools/extension-host/FileLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace multisoap::exthost {

std::size_t raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(1) << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t connectionsThatFit(std::size_t asked, std::size_t openFiles) {
  // A quarter, and at least 256, stays for everything else: the service connections of the
  // extension's sessions above all.
  const std::size_t reserve = std::max<std::size_t>(256, openFiles / 4);
  const std::size_t room = openFiles > reserve ? openFiles - reserve : 1;
  return std::max<std::size_t>(1, std::min(asked, room));
}

}  // namespace multisoap::exthost
