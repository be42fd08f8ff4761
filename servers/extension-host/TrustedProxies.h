// The client a request comes from, by the same rule the extension applies: the forwarding headers
// count only on a connection from a trusted proxy (MULTISOAP_TRUSTED_PROXIES). The access log names
// this client, so that behind haproxy a line shows the browser and not the proxy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "servers/extension-host/ExtensionRequest.h"

namespace multisoap::exthost {

class TrustedProxies {
 public:
  explicit TrustedProxies(std::vector<std::string> addresses);
  // The comma-separated addresses of MULTISOAP_TRUSTED_PROXIES; none when it is unset.
  static TrustedProxies fromEnvironment();

  bool trusts(std::string_view peerAddress) const;
  // From a trusted peer: X-Forwarded-For (its fields joined with ", " and trimmed, if not empty), else
  // Client-IP; otherwise, and from anyone else, the peer. headers: as passed on (RequestHeaders.h).
  std::string clientAddress(std::string_view peerAddress, const HeaderList& headers) const;

 private:
  std::vector<std::string> addresses_;
};

}  // namespace multisoap::exthost
