// Where the shared value store listens: "redis://HOST:PORT[/DB]" (a numeric or named host; PORT
// 6379 when left out) or "unix:/PATH/redis.sock[?db=DB]".
#pragma once

#include <cstdint>
#include <string>

namespace multisoap::demo {

struct StoreAddress {
  std::string host;    // empty for a unix socket
  std::uint16_t port = 6379;
  std::string socketPath;  // empty for TCP
  unsigned database = 0;

  std::string text() const;  // as written, for messages (never with a password)
};

// Throws UsageError for anything else.
StoreAddress parseStoreAddress(const std::string& text);

}  // namespace multisoap::demo
