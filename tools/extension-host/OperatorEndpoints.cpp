/*
 * Picks the status, content type and body for the two operator paths and leaves sending them to
 * the caller. handles() matches the raw path exactly; answer() then decides from the method, the
 * peer address, the start result and the gauges. Health is open to every peer, while metrics go
 * only to loopback peers and to the proxies given to the constructor, a list that
 * trustedProxiesFromEnvironment() can supply.
 */
#include "tools/extension-host/OperatorEndpoints.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "tools/extension-host/ExtensionHostErrors.h"

namespace multisoap::exthost {
namespace {

constexpr std::string_view kHealth = "/healthz";
constexpr std::string_view kMetrics = "/metrics";
constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr const char* kExposition = "text/plain; version=0.0.4; charset=utf-8";

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// 127.0.0.0/8, ::1 and IPv4-mapped 127.x.
bool isLoopback(std::string_view address) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// Compares spelling, not parsed addresses, ignoring ASCII case: FE80::1 equals fe80::1, but ::1
// differs from 0:0:0:0:0:0:0:1.
bool sameAddress(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

OperatorEndpoints::OperatorEndpoints(std::vector<std::string> trustedProxies)
    : trustedProxies_(std::move(trustedProxies)) {}

std::vector<std::string> OperatorEndpoints::trustedProxiesFromEnvironment() {
  std::vector<std::string> addresses;
  const char* value = std::getenv("MULTISOAP_TRUSTED_PROXIES");
  if (value == nullptr) return addresses;
  std::string_view rest(value);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view one = trimBlanks(rest.substr(0, comma));
    if (!one.empty()) addresses.emplace_back(one);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return addresses;
}

bool OperatorEndpoints::handles(std::string_view rawPath) { return rawPath == kHealth || rawPath == kMetrics; }

bool OperatorEndpoints::mayScrape(std::string_view peerAddress) const {
  return isLoopback(peerAddress) ||
         std::any_of(trustedProxies_.begin(), trustedProxies_.end(),
                     [&](const std::string& proxy) { return sameAddress(proxy, peerAddress); });
}

OperatorAnswer OperatorEndpoints::answer(std::string_view method, std::string_view path,
                                         std::string_view peerAddress, const ServerGauges& gauges,
                                         const Metrics& metrics, const RefusalLog& refusals,
                                         const std::function<std::string()>& extensionMetrics,
                                         const ExtensionStart& start) const {
  const bool get = method == "GET" || method == "HEAD";
  if (path == kHealth && get) {
    // A host whose extension answers every page with an error takes no work: the balancer passes it by.
    if (!start.started) return {503, kPlainText, extensionFailedToStartBody(start.failure)};
    // Tested after the failed start, so a host in both states reports the failure.
    if (gauges.draining) return {503, kPlainText, drainingBody()};
    return {200, kPlainText, healthyBody()};
  }
  // A peer that may not scrape falls through to the same 404 as an unknown path.
  if (path == kMetrics && get && mayScrape(peerAddress)) {
    std::string exposition = metrics.render(gauges, refusals);
    // Calling an empty std::function would throw, so the extension's part is optional.
    if (extensionMetrics) exposition += extensionMetrics();
    return {200, kExposition, std::move(exposition)};
  }
  return {404, kPlainText, notFoundBody()};
}

}  // namespace multisoap::exthost
