#include "extension/soap/TransportTimeouts.h"

#include <atomic>

namespace multisoap {

namespace {
// Written at start-up, read by transports on request threads.
std::atomic<long long> connectSeconds{TransportTimeouts::kDefault.count()};
std::atomic<long long> stallSeconds{TransportTimeouts::kDefault.count()};
}  // namespace

TransportTimeouts transportTimeouts() {
  return TransportTimeouts{std::chrono::seconds(connectSeconds.load()), std::chrono::seconds(stallSeconds.load())};
}

void setTransportTimeouts(TransportTimeouts timeouts) {
  connectSeconds.store(timeouts.connect.count());
  stallSeconds.store(timeouts.stall.count());
}

}  // namespace multisoap
