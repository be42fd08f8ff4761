#include "tests/support/RegisterHistory.h"

#include <algorithm>
#include <map>
#include <optional>

namespace multisoap::test {
namespace {

// A value's write and the reads that returned it. The value is current from its write's effect to
// the next write's, so it must be current at every moment from the earliest end among them (its
// write has taken effect by then) to the latest start (a read of it still comes after). When that
// end comes before that start, the span is a forward zone that no other value may enter; else the
// cluster may take effect anywhere in the backward zone between the two.
struct Cluster {
  std::optional<RegisterOperation> write;  // none for the initial value: written before all time
  std::int64_t earliestEnd = INT64_MAX;
  std::int64_t latestStart = INT64_MIN;

  void add(const RegisterOperation& op) {
    earliestEnd = std::min(earliestEnd, op.ended);
    latestStart = std::max(latestStart, op.began);
  }
  bool forward() const { return earliestEnd < latestStart; }
};

std::string quoted(const std::string& value) { return "\"" + value + "\""; }

}  // namespace

std::string whyNotLinearizable(const std::vector<RegisterOperation>& history, const std::string& initial) {
  std::map<std::string, Cluster> clusters;
  Cluster& first = clusters[initial];
  first.earliestEnd = INT64_MIN;  // its write ended before everything
  for (const RegisterOperation& op : history) {
    if (!op.write) continue;
    if (op.value == initial) return "a write of the initial value " + quoted(op.value);
    Cluster& cluster = clusters[op.value];
    if (cluster.write) return "two writes of " + quoted(op.value);
    cluster.write = op;
    cluster.add(op);
  }
  for (const RegisterOperation& op : history) {
    if (op.write) continue;
    const auto found = clusters.find(op.value);
    if (found == clusters.end()) return "a read of " + quoted(op.value) + ", which nobody wrote";
    Cluster& cluster = found->second;
    if (cluster.write && op.ended < cluster.write->began)
      return "a read of " + quoted(op.value) + " ended before its write began";
    cluster.add(op);
  }
  // The initial value with no read needs no moment of its own.
  if (first.latestStart == INT64_MIN) clusters.erase(initial);

  for (const auto& [value, cluster] : clusters) {
    if (!cluster.forward()) continue;
    for (const auto& [other, zone] : clusters) {
      if (other == value) continue;
      if (zone.forward()) {
        if (std::max(cluster.earliestEnd, zone.earliestEnd) < std::min(cluster.latestStart, zone.latestStart))
          return quoted(value) + " and " + quoted(other) + " would both have to be current at once";
      } else if (cluster.earliestEnd < zone.latestStart && zone.earliestEnd < cluster.latestStart) {
        return quoted(other) + " took effect while " + quoted(value) + " had to stay current";
      }
    }
  }
  return "";
}

}  // namespace multisoap::test
