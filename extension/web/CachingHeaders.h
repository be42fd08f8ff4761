// The caching headers every response gets at the end of its request.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace multisoap {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct CachingInput {
  bool cacheable = false;          // built-in files, cacheable static files, session start, submissions with a page number
  bool hasExpires = false;         // the response already carries "Expires"
  bool hasLastModified = false;    // the response has a last-modified date of its own: nothing is added
  bool https = false;
  bool privateToSession = false;   // carries a session's data: its page, its key
  std::chrono::system_clock::time_point now;
  std::chrono::hours cacheExpiry{2};
};

// The headers to add: "Expires" for cacheable responses, "Pragma: no-cache" for the rest unless HTTPS;
// and "Cache-Control: private" for a session's answers, which no shared cache may keep.
HeaderList cachingHeaders(const CachingInput& input);

// RFC 7231 IMF-fixdate in GMT, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point when);

}  // namespace multisoap
