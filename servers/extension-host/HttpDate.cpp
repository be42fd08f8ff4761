/*
 * Formats the current time in GMT into a buffer kept per thread, and reuses that text until the
 * clock reaches another second, so no lock is needed.
 */
#include "servers/extension-host/HttpDate.h"

#include <ctime>

namespace multisoap::exthost {

std::string_view httpDateNow() {
  thread_local std::time_t second = -1;
  thread_local char text[40] = {};
  thread_local std::size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != second) {
    std::tm parts{};
    gmtime_r(&now, &parts);
    length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    second = now;
  }
  return {text, length};
}

}  // namespace multisoap::exthost
