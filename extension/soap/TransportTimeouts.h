// How long the HTTP transport waits on its peer: a process-wide setting, fixed at start-up and
// read by every transport session as it opens.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace multisoap {

struct TransportTimeouts {
  static constexpr std::chrono::seconds kDefault{60};
  static constexpr std::chrono::seconds kLongest{3600};

  // A connection not made within this ends the call.
  std::chrono::seconds connect = kDefault;
  // An exchange that moves fewer than THttpTransport::kStallFloorBytesPerSecond for this long ends the call.
  std::chrono::seconds stall = kDefault;
};

TransportTimeouts transportTimeouts();
void setTransportTimeouts(TransportTimeouts timeouts);

}  // namespace multisoap
