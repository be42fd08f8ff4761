/*
 * Counts answered requests in memory and renders them, with the gauges and refusal totals handed
 * in, as Prometheus text. Recording only adds to a few atomic counters and takes no lock, so a
 * render may run between two additions of one request. Rendering therefore makes up for that by
 * its order of reads and by raising the count where it lags.
 */
#include "servers/extension-host/Metrics.h"

#include <algorithm>
#include <cstdio>

#include "servers/extension-host/Refusals.h"

namespace multisoap::exthost {
namespace {

void line(std::string& out, const char* name, const std::string& labels, double value) {
  char number[32];
  std::snprintf(number, sizeof number, "%.9g", value);
  out += name;
  out += labels;
  out += ' ';
  out += number;
  out += '\n';
}

// The value's type picks the overload, so callers cast: a plain int would convert equally well to
// either and not compile. Integers print in full here, where the double overload rounds to nine
// significant digits.
void line(std::string& out, const char* name, const std::string& labels, std::uint64_t value) {
  out += name;
  out += labels;
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

void help(std::string& out, const char* name, const char* type, const char* text) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += text;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

std::string bound(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

// A status outside 100 to 599 belongs to no class but still enters the histogram, so the classes
// may add up to less than the count.
void Metrics::record(int status, double seconds) {
  if (status >= 100 && status <= 599) byClass_[static_cast<std::size_t>(status / 100 - 1)].fetch_add(1);
  // Bounds are inclusive, as "le" demands: a time equal to a bound stays in its bucket. One above
  // the last bound lands in the extra slot, shown as +Inf.
  std::size_t bucket = 0;
  while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;
  buckets_[bucket].fetch_add(1);
  count_.fetch_add(1);
  // Kept as whole microseconds, rounded to nearest: 0.0012346 s adds 1235.
  microseconds_.fetch_add(static_cast<std::uint64_t>(seconds * 1e6 + 0.5));
}

std::string Metrics::render(const ServerGauges& gauges, const RefusalLog& refusals) const {
  std::string out;
  out.reserve(4096);

  help(out, "multisoap_http_requests_total", "counter", "Requests answered, by status class.");
  for (std::size_t i = 0; i < byClass_.size(); ++i)
    line(out, "multisoap_http_requests_total", "{class=\"" + std::to_string(i + 1) + "xx\"}", byClass_[i].load());

  // Read the buckets first: a request recorded meanwhile then shows in the count and sum, never in a
  // bucket above a count that lacks it.
  help(out, "multisoap_http_request_duration_seconds", "histogram",
       "Time from the request line to the answer, in seconds.");
  // Each slot holds only its own requests, while the format wants running totals: slots of 3, 2
  // and 1 print as 3, 5 and 6.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    cumulative += buckets_[i].load();
    const std::string le = i < kBuckets.size() ? bound(kBuckets[i]) : "+Inf";
    line(out, "multisoap_http_request_duration_seconds_bucket", "{le=\"" + le + "\"}", cumulative);
  }
  // A request caught between its bucket and its count would leave the count below the +Inf bucket,
  // which must not exceed it.
  const std::uint64_t count = std::max(count_.load(), cumulative);
  line(out, "multisoap_http_request_duration_seconds_sum", "", static_cast<double>(microseconds_.load()) / 1e6);
  line(out, "multisoap_http_request_duration_seconds_count", "", count);

  help(out, "multisoap_http_open_connections", "gauge", "Client connections open now.");
  line(out, "multisoap_http_open_connections", "", static_cast<std::uint64_t>(gauges.openConnections));
  help(out, "multisoap_http_requests_in_flight", "gauge", "Requests between their request line and their answer.");
  line(out, "multisoap_http_requests_in_flight", "", static_cast<std::uint64_t>(gauges.requestsInFlight));
  help(out, "multisoap_draining", "gauge", "1 from the moment the host begins to drain.");
  line(out, "multisoap_draining", "", static_cast<std::uint64_t>(gauges.draining ? 1 : 0));
  help(out, "multisoap_extension_up", "gauge", "1 when the extension's start-up succeeded, 0 when it failed.");
  line(out, "multisoap_extension_up", "", static_cast<std::uint64_t>(gauges.extensionUp ? 1 : 0));

  help(out, "multisoap_http_refusals_total", "counter", "Connections and requests refused, by kind.");
  // A refusal kind without a row here is not exported.
  const struct {
    const char* label;
    RefusalKind kind;
  } kinds[] = {{"per_address", RefusalKind::PerAddress},
               {"head_deadline", RefusalKind::HeadDeadline},
               {"body_limit", RefusalKind::BodyLimit},
               {"body_deadline", RefusalKind::BodyDeadline},
               {"busy", RefusalKind::TotalConnections}};
  for (const auto& k : kinds)
    line(out, "multisoap_http_refusals_total", std::string("{kind=\"") + k.label + "\"}", refusals.total(k.kind));
  return out;
}

}  // namespace multisoap::exthost
