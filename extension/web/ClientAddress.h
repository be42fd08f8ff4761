// The client address of a request. Forwarding headers count only when the connection comes from a
// trusted proxy; any client could send them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace multisoap {

class TrustedProxies {
 public:
  TrustedProxies() = default;
  explicit TrustedProxies(std::vector<std::string> addresses);
  // Comma-separated addresses (MULTISOAP_TRUSTED_PROXIES); blanks around them are dropped, and an
  // empty list trusts nobody.
  static TrustedProxies parse(std::string_view list);
  bool trusts(std::string_view remoteAddress) const;
  bool empty() const { return addresses_.empty(); }

 private:
  std::vector<std::string> addresses_;
};

// X-Forwarded-For (trimmed, if not empty), else Client-IP, else the connection's address; the headers
// are looked at only behind a trusted proxy.
std::string clientAddress(std::string_view remoteAddress, std::string_view xForwardedFor,
                          std::string_view clientIp, const TrustedProxies& trusted);

}  // namespace multisoap
