// Whether the host still takes new work: /healthz reports it, so that a balancer in front sends new
// sessions elsewhere while the host goes on serving the sessions it holds.
#pragma once

#include <atomic>

namespace multisoap::exthost {

class DrainState {
 public:
  void beginDraining() { draining_.store(true); }
  bool draining() const { return draining_.load(); }

 private:
  std::atomic<bool> draining_{false};
};

}  // namespace multisoap::exthost
