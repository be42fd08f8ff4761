// The host's own answers outside the mount path, for the balancer and the operator:
//   GET /healthz  200 while the host takes work; 503 when the extension failed to start, and from
//                 the moment the host begins to drain;
//   GET /metrics  the Prometheus exposition, to loopback and the trusted proxies only (404 to others),
//                 the extension's own lines after the host's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "servers/extension-host/ExtensionLibrary.h"
#include "servers/extension-host/Metrics.h"
#include "servers/extension-host/TrustedProxies.h"

namespace multisoap::exthost {

struct OperatorAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
};

class OperatorEndpoints {
 public:
  // trustedProxies: those that MULTISOAP_TRUSTED_PROXIES names, the same the extension trusts.
  explicit OperatorEndpoints(TrustedProxies trustedProxies);

  // Whether the path as sent, undecoded and without its query, is exactly one of ours; then answer()
  // decides what the client gets. Any other spelling ("/%6detrics", "/METRICS", "//metrics") is an
  // ordinary path, so that a proxy in front that denies ours by their decoded path denies them all.
  // extensionMetrics gives the extension's lines, asked for only by a scrape; start is what the
  // extension says of its start-up (gauges.extensionUp agrees with it).
  static bool handles(std::string_view rawPath);
  OperatorAnswer answer(std::string_view method, std::string_view path, std::string_view peerAddress,
                        const ServerGauges& gauges, const Metrics& metrics, const RefusalLog& refusals,
                        const std::function<std::string()>& extensionMetrics, const ExtensionStart& start) const;

 private:
  bool mayScrape(std::string_view peerAddress) const;

  TrustedProxies trustedProxies_;
};

}  // namespace multisoap::exthost
