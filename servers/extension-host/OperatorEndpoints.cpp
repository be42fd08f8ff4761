/*
 * Answers two fixed paths from the state the caller passes in; the only state kept here is the
 * list of trusted proxies. handles() filters on the exact path, then answer() weighs method, path
 * and, for metrics, the peer's address. A request that fails any of those tests falls through to
 * one common 404.
 */
#include "servers/extension-host/OperatorEndpoints.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "servers/extension-host/ExtensionHostErrors.h"

namespace multisoap::exthost {
namespace {

constexpr std::string_view kHealth = "/healthz";
constexpr std::string_view kMetrics = "/metrics";
constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr const char* kExposition = "text/plain; version=0.0.4; charset=utf-8";

// 127.0.0.0/8, ::1 and IPv4-mapped 127.x.
bool isLoopback(std::string_view address) {
  // inet_pton() needs a terminated string, which a string_view does not promise.
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}


}  // namespace

OperatorEndpoints::OperatorEndpoints(TrustedProxies trustedProxies) : trustedProxies_(std::move(trustedProxies)) {}

bool OperatorEndpoints::handles(std::string_view rawPath) { return rawPath == kHealth || rawPath == kMetrics; }

bool OperatorEndpoints::mayScrape(std::string_view peerAddress) const {
  return isLoopback(peerAddress) || trustedProxies_.trusts(peerAddress);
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
    if (gauges.draining) return {503, kPlainText, drainingBody()};
    return {200, kPlainText, healthyBody()};
  }
  if (path == kMetrics && get && mayScrape(peerAddress)) {
    std::string exposition = metrics.render(gauges, refusals);
    // Calling an empty std::function throws, so a host without extension lines passes one and gets
    // its own lines alone.
    if (extensionMetrics) exposition += extensionMetrics();
    return {200, kExposition, std::move(exposition)};
  }
  // POST /healthz and a scrape from a stranger both end here, and the answer does not tell which
  // test failed.
  return {404, kPlainText, notFoundBody()};
}

}  // namespace multisoap::exthost
