// Where the shared value store listens: "redis://HOST:PORT[/DB]" (a numeric or named host; PORT
// 6379 when left out) or "unix:/PATH/redis.sock[?db=DB]".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace multisoap::redis {

struct StoreAddress {
  std::string host;    // empty for a unix socket
  std::uint16_t port = 6379;
  std::string socketPath;  // empty for TCP
  unsigned database = 0;

  std::string text() const;  // as written, for messages (never with a password)
};

// An address that cannot be taken; passwordInAddress when it is well formed but carries a password,
// which belongs in a file.
class BadStoreAddress : public std::runtime_error {
 public:
  BadStoreAddress(const std::string& message, bool passwordInAddress)
      : std::runtime_error(message), passwordInAddress_(passwordInAddress) {}
  bool passwordInAddress() const { return passwordInAddress_; }

 private:
  bool passwordInAddress_;
};

// Throws BadStoreAddress for anything else.
StoreAddress parseStoreAddress(const std::string& text);

}  // namespace multisoap::redis
