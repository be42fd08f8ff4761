/*
 * Works out which address a request counts as coming from. A configured list is split and trimmed
 * into the trusted proxies, and the connection's own address is then checked against it before a
 * forwarding header can replace it. With no proxies listed, the result is the connection's
 * address.
 */
#include "extension/web/ClientAddress.h"

#include <algorithm>

#include "text/AsciiCase.h"
#include "text/Blanks.h"

namespace multisoap {

TrustedProxies::TrustedProxies(std::vector<std::string> addresses) {
  for (const std::string& address : addresses) {
    // The view points into address, so emplace_back copies it before the loop moves on.
    const std::string_view trimmed = trimBlanks(address);
    if (!trimmed.empty()) addresses_.emplace_back(trimmed);
  }
}

TrustedProxies TrustedProxies::parse(std::string_view list) {
  std::vector<std::string> addresses;
  std::string_view rest = list;
  while (true) {
    const std::size_t comma = rest.find(',');
    addresses.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return TrustedProxies(std::move(addresses));
}

bool TrustedProxies::trusts(std::string_view remoteAddress) const {
  // Compared as text; IPv6 hex digits may come in either case.
  return std::any_of(addresses_.begin(), addresses_.end(),
                     [&](const std::string& proxy) { return equalsIgnoringCase(proxy, remoteAddress); });
}

std::string clientAddress(std::string_view remoteAddress, std::string_view xForwardedFor,
                          std::string_view clientIp, const TrustedProxies& trusted) {
  if (trusted.trusts(remoteAddress)) {
    if (const std::string_view forwarded = trimBlanks(xForwardedFor); !forwarded.empty()) {
      return std::string(forwarded);
    }
    if (!clientIp.empty()) return std::string(clientIp);
  }
  return std::string(remoteAddress);
}

}  // namespace multisoap
