// The name under which the session store keeps a session: a hash of its key's identifying part, so
// that a dump of the store hands nobody a usable cookie.
#pragma once

#include <string>
#include <string_view>

namespace multisoap {

// "multisoap:session:" + SHA-256 of the identifying part, in lower-case hex.
std::string sessionStoreKey(std::string_view sessionId);

}  // namespace multisoap
