/*
 * Decides which address counts as the client's. fromEnvironment() builds the list of proxies once,
 * trusts() compares a peer with it, and clientAddress() reads the forwarding headers only after
 * trusts() has said yes. With an empty list nobody is trusted and the peer's own address is the
 * result.
 */
#include "servers/extension-host/TrustedProxies.h"

#include <algorithm>
#include <cstdlib>

#include "text/AsciiCase.h"
#include "text/Blanks.h"

namespace multisoap::exthost {
namespace {

// Every field of that name, joined as the extension's server variable joins them.
std::string joined(const HeaderList& headers, std::string_view name) {
  std::string value;
  bool found = false;
  for (const auto& [header, text] : headers) {
    if (!equalsIgnoringCase(header, name)) continue;
    if (found) value += ", ";
    value += text;
    found = true;
  }
  return value;
}

}  // namespace

TrustedProxies::TrustedProxies(std::vector<std::string> addresses) : addresses_(std::move(addresses)) {}

TrustedProxies TrustedProxies::fromEnvironment() {
  std::vector<std::string> addresses;
  const char* value = std::getenv("MULTISOAP_TRUSTED_PROXIES");
  if (value == nullptr) return TrustedProxies(std::move(addresses));
  std::string_view rest(value);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view one = trimBlanks(rest.substr(0, comma));
    if (!one.empty()) addresses.emplace_back(one);
    // Tested after the entry is stored, because the last one has no comma behind it.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return TrustedProxies(std::move(addresses));
}

// Two spellings of one IPv6 address, such as "::1" and "0:0:0:0:0:0:0:1", do not match, so the
// list must use the form the peer address arrives in.
bool TrustedProxies::trusts(std::string_view peerAddress) const {
  // Compared as text; IPv6 hex digits may come in either case.
  return std::any_of(addresses_.begin(), addresses_.end(),
                     [&](const std::string& proxy) { return equalsIgnoringCase(proxy, peerAddress); });
}

std::string TrustedProxies::clientAddress(std::string_view peerAddress, const HeaderList& headers) const {
  if (!trusts(peerAddress)) return std::string(peerAddress);
  const std::string forwarded = joined(headers, "X-Forwarded-For");
  if (const std::string_view trimmed = trimBlanks(forwarded); !trimmed.empty()) return std::string(trimmed);
  if (std::string clientIp = joined(headers, "Client-IP"); !clientIp.empty()) return clientIp;
  return std::string(peerAddress);
}

}  // namespace multisoap::exthost
