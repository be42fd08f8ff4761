#include "extension/web/CachingHeaders.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace multisoap {

HeaderList cachingHeaders(const CachingInput& input) {
  HeaderList headers;
  // A session's page holds what its user typed, and its start the key: a browser may keep them for
  // its Back button, a proxy between users never.
  if (input.privateToSession) headers.emplace_back("Cache-Control", "private");
  if (input.hasLastModified) return headers;
  if (input.cacheable) {
    if (!input.hasExpires) headers.emplace_back("Expires", httpDate(input.now + input.cacheExpiry));
  } else if (!input.https) {
    headers.emplace_back("Pragma", "no-cache");
  }
  return headers;
}

std::string httpDate(std::chrono::system_clock::time_point when) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Whole seconds, rounded down, also before the epoch.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
  // A response names the same few seconds (now, cookie lifetimes) as the one before it: formatting
  // costs more than the rest of a small response, so each thread keeps its last few dates. Plain
  // data only: a thread-local with a destructor would keep the library from unloading.
  struct Formatted {
    bool valid = false;
    std::chrono::seconds::rep seconds = 0;
    char text[40] = {};
  };
  thread_local std::array<Formatted, 4> recent;
  thread_local std::size_t nextSlot = 0;
  for (const Formatted& entry : recent) {
    if (entry.valid && entry.seconds == seconds) return entry.text;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm gmt{};
  gmtime_r(&t, &gmt);
  Formatted& slot = recent[nextSlot];
  nextSlot = (nextSlot + 1) % recent.size();
  std::snprintf(slot.text, sizeof slot.text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[gmt.tm_wday],
                gmt.tm_mday, kMonths[gmt.tm_mon], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min, gmt.tm_sec);
  slot.seconds = seconds;
  slot.valid = true;
  return slot.text;
}

}  // namespace multisoap
