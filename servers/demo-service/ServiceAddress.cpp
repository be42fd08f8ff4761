/*
 * Builds the absolute URL of the service, taking the host from the request when it passes a strict
 * check and the listening address otherwise. The check splits host from port and tests each part
 * against a small set of characters, so a quote, space, slash or angle bracket in the header
 * cannot reach the URL.
 */
#include "ServiceAddress.h"

#include <algorithm>
#include <cctype>

namespace multisoap::demo {
namespace {

// The five-digit cap comes before std::stoul so that the conversion cannot overflow: 65535 passes,
// 65536 fails on its value and 655350 on its length.
bool isPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  return std::stoul(std::string(text)) <= 65535;
}

bool isHostName(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

// Tests the characters, not the full address grammar. The minimum of four fits the shortest
// address, [::].
bool isBracketedIpv6(std::string_view text) {
  if (text.size() < 4 || text.front() != '[' || text.back() != ']') return false;
  std::string_view inner = text.substr(1, text.size() - 2);
  return inner.find(':') != std::string_view::npos &&
         std::all_of(inner.begin(), inner.end(),
                     [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
}

}  // namespace

bool isValidHostHeader(std::string_view host) {
  // Brackets are handled first because an IPv6 address contains colons itself, and the split at
  // the first colon below would cut it apart.
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    return isBracketedIpv6(host.substr(0, close + 1)) && (rest.empty() || (rest[0] == ':' && isPort(rest.substr(1))));
  }
  std::size_t colon = host.find(':');
  if (colon == std::string_view::npos) return isHostName(host);
  return isHostName(host.substr(0, colon)) && isPort(host.substr(colon + 1));
}

std::string serviceAddress(const char* hostHeader, const std::string& localAddress, const std::string& path) {
  const bool valid = hostHeader && isValidHostHeader(hostHeader);
  return "http://" + (valid ? std::string(hostHeader) : localAddress) + path;
}

}  // namespace multisoap::demo
