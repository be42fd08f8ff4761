// What an operator watches, in the Prometheus text format: answers by status class, a latency
// histogram, the connection gauges and the refusals by kind. Counting is lock-free, since every
// request passes here once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace multisoap::exthost {

class RefusalLog;

// What the server knows at the moment of a scrape.
struct ServerGauges {
  std::size_t openConnections = 0;
  std::size_t requestsInFlight = 0;
  bool draining = false;
  bool extensionUp = true;  // the extension's start-up succeeded
};

class Metrics {
 public:
  // Upper bounds of the latency buckets, in seconds; +Inf follows.
  static constexpr std::array<double, 12> kBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                      0.05,   0.1,   0.25,   0.5,   1.0,  2.5};

  // One answered request: its status and the time from its request line to its last byte queued.
  void record(int status, double seconds);

  // The exposition, "text/plain; version=0.0.4".
  std::string render(const ServerGauges& gauges, const RefusalLog& refusals) const;

 private:
  std::array<std::atomic<std::uint64_t>, 5> byClass_{};  // 1xx .. 5xx
  std::array<std::atomic<std::uint64_t>, kBuckets.size() + 1> buckets_{};  // not cumulative; last is +Inf
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> microseconds_{0};  // the sum, kept in whole microseconds to stay atomic
};

}  // namespace multisoap::exthost
